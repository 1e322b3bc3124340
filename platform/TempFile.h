#pragma once
// A private temporary file: unique name, mode 0600, removed when the object goes away,
// whatever path the caller leaves by (exceptions included).
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class TPrivateTempFile {
public:
    // Creates the file in the system's folder for temporary files ($TMPDIR or /tmp).
    // Throws std::system_error when it cannot be created.
    explicit TPrivateTempFile(std::string_view prefix);
    ~TPrivateTempFile();
    TPrivateTempFile(const TPrivateTempFile&) = delete;
    TPrivateTempFile& operator=(const TPrivateTempFile&) = delete;

    const std::string& Path() const { return FPath; }
    int Handle() const { return FFd; }

    // Appends bytes at the end; throws std::system_error on a failed write.
    void Append(const char* data, std::size_t size);
    void Append(std::string_view data) { Append(data.data(), data.size()); }
    // Bytes written so far.
    std::size_t Size() const { return FSize; }
    // The whole content, read from the start.
    std::string ReadAll() const;

private:
    std::string FPath;
    int FFd = -1;
    std::size_t FSize = 0;
};

} // namespace platform
