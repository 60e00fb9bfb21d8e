#include "platform/win32/extra_authorities.h"

#include <winhttp.h>

#include <cstdio>
#include <vector>

#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

void freeChain(PCCERT_CHAIN_CONTEXT c) { ::CertFreeCertificateChain(c); }
using Chain = Owned<PCCERT_CHAIN_CONTEXT, freeChain, nullptr>;

base::Result<std::vector<BYTE>> decodeBlock(std::string_view block) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr))
    return base::Fail(LastError("authority"));
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                            &size, nullptr, nullptr))
    return base::Fail(LastError("authority"));
  der.resize(size);
  return der;
}

std::string hex(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

}  // namespace

base::Result<ExtraAuthorities> ExtraAuthorities::FromPem(std::string_view pem) {
  CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return base::Fail(LastError("authorities"));
  int count = 0;
  for (size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
    size_t end = pem.find(kEnd, at);
    if (end == std::string_view::npos) return base::Fail("authorities: certificate without its end line");
    end += kEnd.size();
    auto der = decodeBlock(pem.substr(at, end - at));
    if (!der) return base::Fail(der.error());
    if (!CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING, der->data(), static_cast<DWORD>(der->size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      return base::Fail(LastError("authority"));
    ++count;
    at = end;
  }
  if (count == 0) return base::Fail("authorities: no certificate in the text");
  return ExtraAuthorities(std::move(store));
}

bool ExtraAuthorities::holds(PCCERT_CONTEXT cert) const {
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(store_.Get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
  if (found == nullptr) return false;
  CertFreeCertificateContext(found);
  return true;
}

// The chain is built by the system's engine with the authorities as an extra store to search;
// an authority of ours at its top stands in for a root the system trusts.
base::Result<void> ExtraAuthorities::CheckServer(PCCERT_CONTEXT server, const std::wstring& host) const {
  CertStore extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!extra) return base::Fail(LastError("certificate"));
  CertAddStoreToCollection(extra.Get(), store_.Get(), 0, 0);
  if (server->hCertStore != nullptr) CertAddStoreToCollection(extra.Get(), server->hCertStore, 0, 0);

  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(nullptr, server, nullptr, extra.Get(), &para, CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL,
                               nullptr, &built))
    return base::Fail(LastError("certificate"));
  Chain chain(built);
  if (chain.Get()->cChain == 0 || chain.Get()->rgpChain[0]->cElement == 0) return base::Fail("certificate: no chain");
  const CERT_SIMPLE_CHAIN* simple = chain.Get()->rgpChain[0];
  bool ours = holds(simple->rgpElement[simple->cElement - 1]->pCertContext);

  DWORD errors = chain.Get()->TrustStatus.dwErrorStatus;
  if (ours) errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
  if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) return base::Fail("certificate from an unknown authority");
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return base::Fail("certificate expired or not yet valid");
  if (errors != 0) return base::Fail("certificate not trusted (chain status " + hex(errors) + ")");

  // The SSL policy checks the name and the usage; the authority was settled above.
  HTTPSPolicyCallbackData ssl{};
  ssl.cbStruct = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = ours ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.Get(), &policy, &status))
    return base::Fail(LastError("certificate"));
  switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK: return {};
    case CERT_E_CN_NO_MATCH: return base::Fail("certificate names another host");
    case CERT_E_UNTRUSTEDROOT: return base::Fail("certificate from an unknown authority");
    case CERT_E_EXPIRED: return base::Fail("certificate expired or not yet valid");
    case CERT_E_WRONG_USAGE: return base::Fail("certificate not for servers");
    default: return base::Fail("certificate not trusted (policy " + hex(status.dwError) + ")");
  }
}

}  // namespace platform::win32
