#pragma once

// The preshared key's rotation, as edits of the saved profile text. While a change is under
// way the profile holds both keys: `otherKey` is a new key not yet in use (`otherIsNew`) or,
// after a swap, the previous key kept in case the new one does not connect.
//
//   settled  --TakeNextKey-->  waiting  --SwapKeys-->  trying new  --KeySettled-->  settled
//                                 ^                        |
//                                 +-------SwapKeys---------+  (the new key did not connect)
//
// Every edit answers the whole new text, or empty when nothing changed or the text or the
// answer did not read; the caller treats empty as no change.

#include <cstdint>
#include <string>
#include <string_view>

namespace engine::mobile {

// A change is due: a new key waits to be used, or the last swap is 30 days old or more.
bool KeyChangeDue(std::string_view profile, int64_t now);
// Takes the `presharedKey` of the service's answer as the waiting new key, unless it is the
// key in use already or is not the base64 of 32 bytes.
std::string TakeNextKey(std::string_view profile, std::string_view answer);
bool HasOtherKey(std::string_view profile);
// Puts the other key in use and keeps the one in use as the other; putting a new key in use
// notes `now` as the rotation time.
std::string SwapKeys(std::string_view profile, int64_t now);
// The new key connected: the previous key is forgotten.
std::string KeySettled(std::string_view profile);

}  // namespace engine::mobile
