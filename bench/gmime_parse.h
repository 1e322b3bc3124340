#pragma once
// The comparison parse of bench_message with GMime: only the benchmark links GMime.
#include <cstddef>
#include <string>

namespace bench {

// A message source that GMime parses in place, without copying it for every run.
class TGMimeSource {
public:
    explicit TGMimeSource(const std::string& source);
    ~TGMimeSource();
    TGMimeSource(const TGMimeSource&) = delete;
    TGMimeSource& operator=(const TGMimeSource&) = delete;

    // Parses the message, reads its main header fields and decodes the content of every
    // part into memory; returns the number of decoded bytes.
    std::size_t ParseAndDecode() const;

private:
    void* FBytes;  // GByteArray
};

} // namespace bench
