#include <iostream>
#include <string>
#include <vector>

#include "windows/cmd/corvane-pc/tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = windows::pc::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
