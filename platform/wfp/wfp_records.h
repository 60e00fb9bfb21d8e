#pragma once

// Our engine records in the client library's structures and back.
//
// A rule becomes one filter: its conditions in the order given, an application identifier as
// the UTF-16 bytes of the identifier with their terminating zero (as the library's own
// FwpmGetAppIdFromFileName0 gives them), an address prefix as an address-and-mask value
// (IPv4 in host byte order), the interface number as a 64-bit value, the weight as an exact
// 64-bit weight, a block or permit that ends the sublayer's arbitration.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/filtering.h"
#include "platform/wfp/wfp_abi.h"
#include "platform/wfp/wfp_image.h"

namespace platform::wfp {

base::Result<Image<Filter>> EncodeRule(const RuleSpec& rule);
// A filter as the engine hands it back; an error for one that uses a layer, field, type or
// action that no rule of ours makes.
base::Result<LaidRule> DecodeFilter(const Filter& filter);

base::Result<Image<Provider>> EncodeProvider(const ProviderSpec& provider);
base::Result<Image<Sublayer>> EncodeSublayer(const SublayerSpec& sublayer);
// A session that gives up on another's transaction after waitMs milliseconds.
base::Result<Image<Session>> EncodeSession(std::string_view name, std::string_view description, bool dynamic,
                                           uint32_t waitMs);

// The application identifier's bytes, and the identifier they hold.
base::Result<std::vector<uint8_t>> AppIdBytes(std::string_view app);
std::string AppIdText(const ByteBlob& blob);

// A drop the engine recorded; nothing for events of other kinds.
std::optional<DropEvent> DecodeDrop(const NetEvent& event);
// FILETIME to our time.
base::Time FromFileTime(FileTime t);

}  // namespace platform::wfp
