#pragma once

// For the tests: the test program plays the small programs they start. Started with
// "--as-child <role> ..." it does the role's job and ends before any test runs
// (child_roles_test.cpp):
//   streams <code>   writes "out" and "more" to standard output, "err" to standard error,
//                    and exits with the code
//   args ...         writes each argument as "[arg]" on a line of its own
//   stdin            writes "nothing" when standard input ends at once, else "read"
//   priority         writes its priority class in decimal
//   tree             starts a sleeping child, writes "<own pid> <child pid>", and sleeps
//   leave            starts a sleeping child that holds its output, writes the child's pid,
//                    and exits
//   sleep            sleeps for two minutes
//   mark <file> ...  writes its arguments after the file name, one a line, to the file

#include <string>

namespace test_child {

// The test program's own full path.
std::string Self();

}  // namespace test_child
