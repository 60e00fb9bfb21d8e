# The release's build settings that the programs' version records and the installer share: the
# maker's name and links, the four numbers of the version (the version's first three and the
# version code), and the time the release stands for. Included by windows/resources and
# windows/setup.

# Two builds of one commit make the same bytes: every time the release carries (the copyright's
# year, the installed files' times) is the commit's, or SOURCE_DATE_EPOCH's when it is given.
# (The first inclusion sets SOURCE_DATE_EPOCH for the rest of the configuration.)
set(CORVANE_SOURCE_DATE "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CORVANE_SOURCE_DATE "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_program(CORVANE_GIT git)
  if(CORVANE_GIT)
    execute_process(COMMAND ${CORVANE_GIT} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_result
                    ERROR_QUIET)
    if(git_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(CORVANE_SOURCE_DATE "${commit_time}")
    endif()
  endif()
endif()
if(CORVANE_SOURCE_DATE STREQUAL "")
  message(STATUS "No commit time (not a git checkout, no SOURCE_DATE_EPOCH): the release carries this build's times.")
else()
  # string(TIMESTAMP) reads it.
  set(ENV{SOURCE_DATE_EPOCH} "${CORVANE_SOURCE_DATE}")
endif()

set(CORVANE_MAKER "Corvane developers" CACHE STRING
    "The maker's name: CompanyName in the version records, Publisher in the list of apps")
string(TIMESTAMP corvane_year "%Y" UTC)
set(CORVANE_COPYRIGHT "Copyright (C) ${corvane_year} ${CORVANE_MAKER}" CACHE STRING
    "LegalCopyright in the version records")
set(CORVANE_ABOUT_URL "" CACHE STRING
    "The maker's page on Corvane, shown in the list of apps (URLInfoAbout); empty: the download site (CORVANE_UPDATE_SITE)")
set(CORVANE_HELP_URL "" CACHE STRING
    "Where a user finds help, shown in the list of apps (HelpLink); empty: the support address (CORVANE_SUPPORT) when it is a web or mail address")

include(${CMAKE_CURRENT_LIST_DIR}/links.cmake)

string(REGEX MATCHALL "[0-9]+" corvane_version_numbers "${CORVANE_VERSION}")
list(APPEND corvane_version_numbers 0 0 0)
list(SUBLIST corvane_version_numbers 0 3 corvane_version_numbers)
list(APPEND corvane_version_numbers ${CORVANE_CODE})
list(JOIN corvane_version_numbers "." CORVANE_VERSION_QUAD)
