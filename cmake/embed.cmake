# Turns INPUT into a C++ byte array named SYMBOL (run with cmake -P).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT_H} "#pragma once\n#include <string_view>\nnamespace embedded {\nstd::string_view ${SYMBOL}();\n}\n")
file(WRITE ${OUT_CPP} "#include \"embedded/${SYMBOL}.h\"\nnamespace embedded {\nnamespace {\nconst unsigned char data[] = {\n${bytes}0x00};\n}\nstd::string_view ${SYMBOL}() { return {reinterpret_cast<const char*>(data), ${size}}; }\n}\n")
