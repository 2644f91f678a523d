// The encryption of one document's strings and streams, with its file key:
// an update of an encrypted document encrypts what it writes as the
// document's own revisions are encrypted, and a merged file is read back
// decrypted. The ciphers are qpdf's (QPDFCryptoImpl) and so is the key's
// derivation for each object (QPDF::compute_data_key); what is here is only
// how the standard security handler applies them: RC4 over the data, or AES
// in CBC mode with a random 16-byte IV before the data and PKCS#5 padding.
#ifndef DOSU_CRYPT_H
#define DOSU_CRYPT_H

#include <memory>
#include <optional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include "dosu/open/raw_value.h"

namespace dosu {

class Crypt {
 public:
  enum class Method { kNone, kRc4, kAes };

  // The encryption qpdf opened `pdf` with; null where it is not encrypted.
  // Throws std::runtime_error where qpdf's key or methods are of a kind this
  // cannot apply (a crypt filter of its own for some streams, say).
  static std::unique_ptr<Crypt> Of(QPDF& pdf);
  // The encryption of a file read raw, from its trailer (its /Encrypt
  // dictionary, resolved, and /ID), opened with the empty user password as
  // qpdf opens it; null where that password does not open it.
  static std::unique_ptr<Crypt> Of(const RawValue& encrypt, const RawValue& id);

  // The data of object `og` as stored: encrypted with its key.
  std::string Encrypt(QPDFObjGen og, const std::string& data, bool stream) const;
  std::optional<std::string> Decrypt(QPDFObjGen og, const std::string& data, bool stream) const;
  // Whether metadata streams are left in the clear.
  bool clear_metadata() const { return clear_metadata_; }

 private:
  Crypt(std::string key, int v, int r, Method streams, Method strings, bool clear_metadata)
      : key_(std::move(key)),
        v_(v),
        r_(r),
        streams_(streams),
        strings_(strings),
        clear_metadata_(clear_metadata) {}

  std::string KeyOf(QPDFObjGen og, Method method) const;

  std::string key_;
  int v_ = 0, r_ = 0;
  Method streams_ = Method::kNone, strings_ = Method::kNone;
  bool clear_metadata_ = false;
};

}  // namespace dosu

#endif  // DOSU_CRYPT_H
