/*
 * Applies a PDF's standard encryption to single strings and streams. A Crypt is made by one of the
 * two Of functions, from a document qpdf has opened or from raw trailer values, and does not
 * change afterwards. Encrypt and Decrypt pick the method for a string or a stream, have KeyOf
 * derive the object's key and run qpdf's cipher. Neither looks at the metadata flag: a caller
 * handling a metadata stream has to ask clear_metadata() itself.
 */
#include "dosu/open/crypt.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <qpdf/QPDFCryptoImpl.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QUtil.hh>

namespace dosu {
namespace {

constexpr std::size_t kBlock = QPDFCryptoImpl::rijndael_buf_size;

// Both AES kinds become one method, because the cipher is the same and the length of the key tells
// AES-128 from AES-256.
Crypt::Method MethodOf(QPDF::encryption_method_e method) {
  switch (method) {
    case QPDF::e_none:
      return Crypt::Method::kNone;
    case QPDF::e_rc4:
      return Crypt::Method::kRc4;
    case QPDF::e_aes:
    case QPDF::e_aesv3:
      return Crypt::Method::kAes;
    default:
      throw std::runtime_error("encryption of an unknown kind");
  }
}

// The method a crypt filter named in /StmF or /StrF stands for.
std::optional<Crypt::Method> FilterMethod(const RawValue& encrypt, const char* key) {
  // A missing name means /Identity, the default for both entries, so the data is stored as it is.
  // So does a filter that /CF does not hold or that has no /CFM. Nothing is returned for an entry
  // that is not a name or a /CFM not listed here, and Of then gives null.
  const RawValue* name = encrypt.Get(key);
  if (!name || name->IsName("/Identity")) return Crypt::Method::kNone;
  if (name->kind != RawValue::kName) return std::nullopt;
  const RawValue* filters = encrypt.Get("/CF");
  const RawValue* filter = filters ? filters->Get(name->text) : nullptr;
  const RawValue* cfm = filter ? filter->Get("/CFM") : nullptr;
  if (!cfm || cfm->IsName("/None")) return Crypt::Method::kNone;
  if (cfm->IsName("/V2")) return Crypt::Method::kRc4;
  if (cfm->IsName("/AESV2") || cfm->IsName("/AESV3")) return Crypt::Method::kAes;
  return std::nullopt;
}

// A missing entry and one of another type both read as the empty string.
std::string StringAt(const RawValue& dictionary, const char* key) {
  const RawValue* value = dictionary.Get(key);
  return value && value->kind == RawValue::kString ? value->text : std::string();
}

}  // namespace

std::unique_ptr<Crypt> Crypt::Of(QPDF& pdf) {
  int r = 0, p = 0, v = 0;
  QPDF::encryption_method_e streams = QPDF::e_none, strings = QPDF::e_none, files = QPDF::e_none;
  // The call also fills in v, r and the methods, which are used below.
  if (!pdf.isEncrypted(r, p, v, streams, strings, files)) return nullptr;
  QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
  QPDFObjectHandle metadata =
      encrypt.isDictionary() ? encrypt.getKey("/EncryptMetadata") : QPDFObjectHandle::newNull();
  // Metadata counts as encrypted unless the entry is the boolean false; a missing entry or one of
  // another type leaves it encrypted.
  const bool clear_metadata = metadata.isBool() && !metadata.getBoolValue();
  // Below V 4 there are no crypt filters: everything is RC4 (qpdf gives no
  // method then).
  const Method stream_method = v < 4 ? Method::kRc4 : MethodOf(streams);
  const Method string_method = v < 4 ? Method::kRc4 : MethodOf(strings);
  return std::unique_ptr<Crypt>(
      new Crypt(pdf.getEncryptionKey(), v, r, stream_method, string_method, clear_metadata));
}

std::unique_ptr<Crypt> Crypt::Of(const RawValue& encrypt, const RawValue& id) {
  const RawValue* filter = encrypt.Get("/Filter");
  const RawValue* v = encrypt.Get("/V");
  const RawValue* r = encrypt.Get("/R");
  const RawValue* p = encrypt.Get("/P");
  if (!filter || !filter->IsName("/Standard") || !v || v->kind != RawValue::kInteger || !r ||
      r->kind != RawValue::kInteger || !p || p->kind != RawValue::kInteger)
    return nullptr;
  const RawValue* length = encrypt.Get("/Length");
  // The key's length in bytes, while /Length counts bits: 128 gives 16. Without /Length it is 5
  // bytes, or 40 bits, and from V 5 on it is 32 bytes whatever /Length says.
  int length_bytes = 5;
  if (v->integer >= 5) {
    length_bytes = 32;
  } else if (length && length->kind == RawValue::kInteger) {
    length_bytes = static_cast<int>(length->integer / 8);
  }
  const RawValue* metadata = encrypt.Get("/EncryptMetadata");
  const bool clear_metadata =
      metadata && metadata->kind == RawValue::kBool && metadata->text == "false";
  // The first half of /ID goes into the derivation of the key below V 5; a file without one uses
  // an empty string.
  std::string id1;
  if (id.kind == RawValue::kArray && !id.items.empty() && id.items[0].kind == RawValue::kString)
    id1 = id.items[0].text;
  Method streams = Method::kRc4, strings = Method::kRc4;
  // Crypt filters exist from V 4 on; below that both methods stay RC4.
  if (v->integer >= 4) {
    auto stream_method = FilterMethod(encrypt, "/StmF");
    auto string_method = FilterMethod(encrypt, "/StrF");
    if (!stream_method || !string_method) return nullptr;
    streams = *stream_method;
    strings = *string_method;
  }
  // The last argument says whether metadata is encrypted, the opposite of clear_metadata.
  QPDF::EncryptionData data(static_cast<int>(v->integer), static_cast<int>(r->integer),
                            length_bytes, static_cast<int>(p->integer), StringAt(encrypt, "/O"),
                            StringAt(encrypt, "/U"), StringAt(encrypt, "/OE"),
                            StringAt(encrypt, "/UE"), StringAt(encrypt, "/Perms"), id1,
                            !clear_metadata);
  std::string key = QPDF::compute_encryption_key("", data);
  if (key.empty()) return nullptr;
  return std::unique_ptr<Crypt>(new Crypt(std::move(key), static_cast<int>(v->integer),
                                          static_cast<int>(r->integer), streams, strings,
                                          clear_metadata));
}

// Below V 5 the key mixes in the object's number and generation, and for AES a fixed salt as well,
// so og must be the object the data is stored in: for a string, the indirect object around it.
// From V 5 on the file key is used unchanged.
std::string Crypt::KeyOf(QPDFObjGen og, Method method) const {
  return QPDF::compute_data_key(key_, og.getObj(), og.getGen(), method == Method::kAes, v_, r_);
}

std::string Crypt::Encrypt(QPDFObjGen og, const std::string& data, bool stream) const {
  const Method method = stream ? streams_ : strings_;
  if (method == Method::kNone) return data;
  const std::string key = KeyOf(og, method);
  auto crypto = QPDFCryptoProvider::getImpl();
  if (method == Method::kRc4) {
    // RC4 is a stream cipher, so the output is as long as the input.
    std::string out(data.size(), '\0');
    crypto->RC4_init(reinterpret_cast<const unsigned char*>(key.data()),
                     static_cast<int>(key.size()));
    crypto->RC4_process(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                        reinterpret_cast<unsigned char*>(&out[0]));
    crypto->RC4_finalize();
    return out;
  }
  // The IV, then the data padded to whole blocks, each pad byte the pad's
  // length.
  unsigned char chain[kBlock];
  QUtil::initializeWithRandomBytes(chain, kBlock);
  // The IV is stored in the clear as the first block, where Decrypt takes it from.
  std::string out(reinterpret_cast<const char*>(chain), kBlock);
  std::string padded = data;
  // The pad is never empty, so that its length can be read back from the last byte. 20 bytes get
  // 12 more and are stored as 48 with the IV; 16 bytes get a whole block more and are stored as 48
  // too.
  const std::size_t pad = kBlock - data.size() % kBlock;
  padded.append(pad, static_cast<char>(pad));
  // The first flag chooses encryption and the second CBC mode, with chain as the IV.
  crypto->rijndael_init(true, reinterpret_cast<const unsigned char*>(key.data()), key.size(), true,
                        chain);
  unsigned char block[kBlock];
  for (std::size_t at = 0; at < padded.size(); at += kBlock) {
    crypto->rijndael_process(reinterpret_cast<unsigned char*>(&padded[at]), block);
    out.append(reinterpret_cast<const char*>(block), kBlock);
  }
  crypto->rijndael_finalize();
  return out;
}

// Undoes Encrypt. RC4 and unencrypted data give a result whatever the bytes; AES gives nothing
// where the length or the pad cannot be right.
std::optional<std::string> Crypt::Decrypt(QPDFObjGen og, const std::string& data,
                                          bool stream) const {
  const Method method = stream ? streams_ : strings_;
  if (method == Method::kNone) return data;
  const std::string key = KeyOf(og, method);
  auto crypto = QPDFCryptoProvider::getImpl();
  if (method == Method::kRc4) {
    std::string out(data.size(), '\0');
    crypto->RC4_init(reinterpret_cast<const unsigned char*>(key.data()),
                     static_cast<int>(key.size()));
    crypto->RC4_process(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                        reinterpret_cast<unsigned char*>(&out[0]));
    crypto->RC4_finalize();
    return out;
  }
  // The least that can be stored is the IV and one block, 32 bytes, which is what empty data
  // becomes. This also keeps out from being empty where its last byte is read below.
  if (data.size() < 2 * kBlock || data.size() % kBlock != 0) return std::nullopt;
  unsigned char chain[kBlock];
  std::memcpy(chain, data.data(), kBlock);
  crypto->rijndael_init(false, reinterpret_cast<const unsigned char*>(key.data()), key.size(), true,
                        chain);
  std::string out;
  out.reserve(data.size() - kBlock);
  // A copy, because rijndael_process takes its input through a pointer to non-const bytes.
  std::string in = data.substr(kBlock);
  unsigned char block[kBlock];
  for (std::size_t at = 0; at < in.size(); at += kBlock) {
    crypto->rijndael_process(reinterpret_cast<unsigned char*>(&in[at]), block);
    out.append(reinterpret_cast<const char*>(block), kBlock);
  }
  crypto->rijndael_finalize();
  const unsigned char pad = static_cast<unsigned char>(out.back());
  // A pad is 1 to 16 bytes long. A last byte of 12 cuts 32 decrypted bytes to 20.
  if (pad == 0 || pad > kBlock) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

}  // namespace dosu
