# cmake -P links_test.cmake: the list of apps' links as links.cmake makes them from the build's
# settings, case by case, and what the build says when one is empty.
# Each case: CORVANE_SUPPORT | CORVANE_UPDATE_SITE | CORVANE_ABOUT_URL | CORVANE_HELP_URL
#            | the about link | the help link | words the notes must hold
cmake_minimum_required(VERSION 3.25)
set(cases
  "||||||no link for Corvane"
  "||||||no help link (HelpLink is empty): give CORVANE_HELP_URL or CORVANE_SUPPORT"
  "help@example.com|https://dl.example.com/corvane/|||https://dl.example.com/corvane/|mailto:help@example.com|from the support address"
  "https://example.com/help|||||https://example.com/help|HelpLink"
  "mailto:desk@example.com|||||mailto:desk@example.com|HelpLink"
  "call 555 0100 at any hour||||||neither a web nor a mail address"
  "help at example.com||||||neither a web nor a mail address"
  "someone@localhost||||||neither a web nor a mail address"
  "help@example.com|https://dl.example.com/corvane/|https://example.com/about|https://example.com/faq|https://example.com/about|https://example.com/faq|from CORVANE_HELP_URL"
)
set(failures 0)
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(LENGTH fields count)
  if(NOT count EQUAL 7)
    message(FATAL_ERROR "a case of ${count} fields, not 7: ${row}")
  endif()
  list(GET fields 0 CORVANE_SUPPORT)
  list(GET fields 1 CORVANE_UPDATE_SITE)
  list(GET fields 2 CORVANE_ABOUT_URL)
  list(GET fields 3 CORVANE_HELP_URL)
  list(GET fields 4 want_about)
  list(GET fields 5 want_help)
  list(GET fields 6 want_words)
  include(${CMAKE_CURRENT_LIST_DIR}/links.cmake)
  string(JOIN "\n" notes ${CORVANE_LINK_NOTES})
  string(FIND "${notes}" "${want_words}" at)
  if(NOT CORVANE_ABOUT_LINK STREQUAL want_about OR NOT CORVANE_HELP_LINK STREQUAL want_help OR at EQUAL -1)
    message("FAIL: ${row}\n  got about '${CORVANE_ABOUT_LINK}', help '${CORVANE_HELP_LINK}', notes:\n${notes}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
