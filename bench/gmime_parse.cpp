/*
 * Parses a mail message held in memory with GMime and adds up the bytes of its subject, sender and
 * recipient texts and decoded part contents. The constructor copies the source into a byte array
 * that the object keeps until it is destroyed. Every ParseAndDecode call builds a new stream,
 * parser and message over that array, so it can be repeated on one object.
 */
#include "gmime_parse.h"

#include <cstring>

#include <gmime/gmime.h>

namespace bench {

namespace {

struct TDecodeCount {
    std::size_t bytes = 0;
};

// Containers such as multiparts hold no content of their own and are passed over. Writing through
// the data wrapper undoes the transfer encoding, so base64 "QUJD" adds 3 bytes, not 4.
void DecodePart(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
    if (!GMIME_IS_PART(part))
        return;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (!content)
        return;
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    static_cast<TDecodeCount*>(data)->bytes += std::size_t(g_mime_stream_length(out));
    g_object_unref(out);
}

} // namespace

TGMimeSource::TGMimeSource(const std::string& source) {
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
    GByteArray* bytes = g_byte_array_sized_new(guint(source.size()));
    g_byte_array_append(bytes, reinterpret_cast<const guint8*>(source.data()), guint(source.size()));
    FBytes = bytes;
}

TGMimeSource::~TGMimeSource() {
    g_byte_array_unref(static_cast<GByteArray*>(FBytes));
}

std::size_t TGMimeSource::ParseAndDecode() const {
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(static_cast<GByteArray*>(FBytes));
    // The stream must not own the array, or releasing it below would take FBytes away from the
    // next call.
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    TDecodeCount count;
    if (message) {
        count.bytes += std::strlen(g_mime_message_get_subject(message) ? g_mime_message_get_subject(message) : "");
        if (InternetAddressList* from = g_mime_message_get_from(message)) {
            // The address list belongs to the message, but this string is a new one and must be
            // freed here.
            char* text = internet_address_list_to_string(from, nullptr, FALSE);
            count.bytes += text ? std::strlen(text) : 0;
            g_free(text);
        }
        if (InternetAddressList* to = g_mime_message_get_to(message)) {
            char* text = internet_address_list_to_string(to, nullptr, FALSE);
            count.bytes += text ? std::strlen(text) : 0;
            g_free(text);
        }
        g_mime_message_foreach(message, DecodePart, &count);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return count.bytes;
}

} // namespace bench
