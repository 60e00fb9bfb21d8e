// Sends one request to the admin service through AskOnce's short-lived tunnel, built from a
// profile file, and prints the encoded answer on one line. Used by the AskOnce test.
//
//   ask_once PROFILE.json METHOD PATH [BODY]
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/mobile/ask_once.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ask_once PROFILE.json METHOD PATH [BODY]\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream profile;
  profile << in.rdbuf();
  base::SystemClock clock;
  std::string answer = engine::mobile::AskOnce(profile.str(), argv[2], argv[3], argc > 4 ? argv[4] : "", clock);
  std::printf("%s\n", answer.c_str());
  return 0;
}
