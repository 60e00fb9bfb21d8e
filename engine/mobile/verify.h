#pragma once

#include <string_view>

namespace engine::mobile {

// Whether signature (standard base64 of 64 bytes) is the Ed25519 signature of the bytes of
// text under publicKey (standard base64 of 32 bytes). Anything that does not decode is no.
bool VerifyText(std::string_view publicKey, std::string_view text, std::string_view signature);

}  // namespace engine::mobile
