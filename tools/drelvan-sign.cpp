// Signs a release for the update check.
//   drelvan-sign keygen PRIVATE.pem   makes a key pair: writes the private key (mode 0600, never
//                                     over an existing file), prints the public key's base64
//   drelvan-sign pubkey PRIVATE.pem   prints the public key's base64 again
//   drelvan-sign sign PRIVATE.pem PRODUCT VERSION FILE
//                                     signs the release manifest of PRODUCT, VERSION, FILE's
//                                     name and FILE's SHA-256 (platform::UpdateManifest) and
//                                     prints the update information's "SHA256" and "Signature"
//                                     elements
// The private key stays with the publisher, outside the repository.
#include "platform/UpdateSignature.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

// These deleters let unique_ptr own OpenSSL and stdio handles, so the early returns below need no
// cleanup code. unique_ptr skips the deleter for a null pointer, so fclose is not called on a file
// that failed to open.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns the exit status 1, so a caller can print and leave in one statement. When OpenSSL has
// queued an error, its oldest entry is added in brackets; a plain file error leaves the queue
// empty and prints the text alone.
int Fail(const std::string& text) {
    std::cerr << "drelvan-sign: " << text;
    if (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        std::cerr << " (" << buffer << ")";
    }
    std::cerr << "\n";
    return 1;
}

std::string Base64(const unsigned char* data, std::size_t size) {
    // Base64 makes 4 characters from each started group of 3 bytes, and EVP_EncodeBlock adds a
    // NUL. A 32-byte key needs 4 * 11 + 1 = 45 bytes, of which the resize below keeps 44.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size));
    out.resize(std::size_t(n));
    return out;
}

bool PrintPublicKey(EVP_PKEY* key) {
    unsigned char raw[32];
    // Goes in as the room in the buffer and comes back as the key's length; a raw Ed25519 public
    // key is 32 bytes.
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1) return false;
    std::cout << Base64(raw, size) << "\n";
    return true;
}

Pkey ReadPrivateKey(const char* path) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path, "rb"));
    if (!file) return nullptr;
    Pkey key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    // Other key types are turned away here because the callers work with buffers of Ed25519 size,
    // 32 bytes for the key and 64 for the signature.
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

int KeyGen(const char* path) {
    // The key is made before the file, so a failure here leaves no file behind.
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return Fail("cannot make a key");
    // O_EXCL: an existing key is never overwritten; 0600: only the publisher reads it.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0) return Fail(std::string("cannot create ") + path + " (it must not exist yet)");
    // After a successful fdopen the FILE owns the descriptor. Only when it fails must the
    // descriptor be closed by hand.
    std::unique_ptr<FILE, FileClose> file(::fdopen(fd, "wb"));
    if (!file) {
        ::close(fd);
        return Fail(std::string("cannot write ") + path);
    }
    if (PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        std::fflush(file.get()) != 0) {
        // Closes the file before it is removed. A partial file left in place would also make the
        // next keygen fail on O_EXCL.
        file.reset();
        ::unlink(path);
        return Fail(std::string("cannot write ") + path);
    }
    // release() gives up ownership first, so the deleter does not close the file a second time.
    // The result counts because a delayed write error may appear only at close.
    if (std::fclose(file.release()) != 0) {
        ::unlink(path);
        return Fail(std::string("cannot write ") + path);
    }
    return PrintPublicKey(key.get()) ? 0 : Fail("cannot read the public key");
}

int PubKey(const char* path) {
    const Pkey key = ReadPrivateKey(path);
    if (!key) return Fail(std::string("cannot read an Ed25519 private key from ") + path);
    return PrintPublicKey(key.get()) ? 0 : Fail("cannot read the public key");
}

// Hashes the file, builds the manifest around that hash and signs the manifest, not the file
// itself. The same digest goes into the manifest and the printed element, so the two agree.
int Sign(const char* keyPath, const char* product, const char* version, const char* filePath) {
    const Pkey key = ReadPrivateKey(keyPath);
    if (!key) return Fail(std::string("cannot read an Ed25519 private key from ") + keyPath);
    const QString path = QFile::decodeName(filePath);
    const QByteArray digest = platform::FileSha256Hex(path);
    if (digest.isEmpty()) return Fail(std::string("cannot read ") + filePath);
    const QByteArray manifest =
        platform::UpdateManifest(QString::fromLocal8Bit(product), QString::fromLocal8Bit(version),
                                 QFileInfo(path).fileName(), digest);
    // An empty manifest means that one of the inputs was refused.
    if (manifest.isEmpty())
        return Fail("product, version and file name must be non-empty, without blanks at "
                    "either end and without control characters");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    // Ed25519 hashes internally, so the digest type stays null and the whole manifest goes through
    // the one-shot EVP_DigestSign.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(manifest.constData()),
                       std::size_t(manifest.size())) != 1)
        return Fail("cannot sign");
    std::cout << "<SHA256>" << digest.constData() << "</SHA256>\n"
              << "<Signature>" << Base64(signature, size) << "</Signature>\n";
    return 0;
}

const char* const UsageText =
    "usage: drelvan-sign keygen PRIVATE.pem\n"
    "       drelvan-sign pubkey PRIVATE.pem\n"
    "       drelvan-sign sign PRIVATE.pem PRODUCT VERSION FILE\n"
    "  keygen  makes an Ed25519 key pair, writes the private key (mode 0600, never over an\n"
    "          existing file) and prints the public key in base64\n"
    "  pubkey  prints the public key of a private key again\n"
    "  sign    prints the <SHA256> and <Signature> elements of the update information\n"
    "  --help  this text\n";

int Usage() {
    // Misuse prints to the error stream and gives 2, apart from the 1 of Fail; a requested --help
    // prints to standard output and gives 0.
    std::cerr << UsageText;
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    // Without arguments argv[1] is null, from which a std::string must not be built.
    const std::string command = argc > 1 ? argv[1] : "";
    if ((command == "--help" || command == "-h") && argc == 2) {
        std::cout << UsageText;
        return 0;
    }
    // The counts are exact and include the program name: sign with its four operands gives 6. A
    // missing or extra argument ends in Usage.
    if (command == "keygen" && argc == 3) return KeyGen(argv[2]);
    if (command == "pubkey" && argc == 3) return PubKey(argv[2]);
    if (command == "sign" && argc == 6) return Sign(argv[2], argv[3], argv[4], argv[5]);
    return Usage();
}
