#pragma once
// The ~2 KB message that the header-load benchmarks fill a mailbox with.
#include <string>

namespace bench {

// Message n: a plain header block as mail usually carries, padded to about 2000 bytes.
inline std::string SmallMessage(int n) {
    std::string text =
        "Return-Path: <sender" + std::to_string(n) +
        "@example.org>\nReceived: from mx.example.org by mail.example.cz; Mon, 1 Jan 2024 10:00:00 "
        "+0100\n"
        "From: =?UTF-8?Q?Jan_Nov=C3=A1k?= <sender" +
        std::to_string(n) + "@example.org>\nTo: bench@example.cz\nSubject: Message number " +
        std::to_string(n) + "\nDate: Mon, 1 Jan 2024 10:00:00 +0100\nMessage-ID: <" +
        std::to_string(n) +
        "@example.org>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n\n";
    while (text.size() < 2000)
        text += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\n";
    return text;
}

} // namespace bench
