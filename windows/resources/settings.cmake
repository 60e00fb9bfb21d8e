# The release's build settings that the programs' version records and the installer share: the
# maker's name and links, and the four numbers of the version (the version's first three and
# the version code). Included by windows/resources and windows/setup.
set(CORVANE_MAKER "Corvane developers" CACHE STRING
    "The maker's name: CompanyName in the version records, Publisher in the list of apps")
string(TIMESTAMP corvane_year "%Y" UTC)
set(CORVANE_COPYRIGHT "Copyright (C) ${corvane_year} ${CORVANE_MAKER}" CACHE STRING
    "LegalCopyright in the version records")
set(CORVANE_ABOUT_URL "" CACHE STRING "The maker's page on Corvane, shown in the list of apps (URLInfoAbout); empty: none")
set(CORVANE_HELP_URL "" CACHE STRING "Where a user finds help, shown in the list of apps (HelpLink); empty: none")

string(REGEX MATCHALL "[0-9]+" corvane_version_numbers "${CORVANE_VERSION}")
list(APPEND corvane_version_numbers 0 0 0)
list(SUBLIST corvane_version_numbers 0 3 corvane_version_numbers)
list(APPEND corvane_version_numbers ${CORVANE_CODE})
list(JOIN corvane_version_numbers "." CORVANE_VERSION_QUAD)
