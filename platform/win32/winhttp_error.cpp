#include "platform/win32/winhttp_error.h"

#include "base/windows_api.h"
#include <winhttp.h>

#include <string>

#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

struct Phrase {
  uint32_t code;
  std::string_view text;
};

constexpr Phrase kPhrases[] = {
    {ERROR_WINHTTP_TIMEOUT, "timed out"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "cancelled"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "host name not resolved"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "cannot connect"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "connection reset"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "invalid answer from the server"},
    {ERROR_WINHTTP_INVALID_URL, "invalid address"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "unknown scheme"},
    {ERROR_WINHTTP_SECURE_FAILURE, "certificate refused"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "certificate from an unknown authority"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "certificate names another host"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "certificate expired or not yet valid"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, "invalid certificate"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, "certificate revoked"},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, "certificate not for servers"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "secure channel error"},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "the server asks for a client certificate"},
    {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, "headers too large"},
    {ERROR_WINHTTP_HEADER_COUNT_EXCEEDED, "too many headers"},
    {ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW, "chunk header too large"},
    {ERROR_WINHTTP_INVALID_HEADER, "invalid header"},
    {ERROR_WINHTTP_INTERNAL_ERROR, "internal error"},
    {ERROR_WINHTTP_OUT_OF_HANDLES, "out of handles"},
};

}  // namespace

base::Error WinHttpError(std::string_view what, uint32_t code) {
  for (const Phrase& p : kPhrases)
    if (p.code == code)
      return base::Error(std::string(what) + ": " + std::string(p.text) + " (error " + std::to_string(code) + ")",
                         Win32Kind(code));
  return Win32Error(what, code);
}

}  // namespace platform::win32
