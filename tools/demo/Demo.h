#pragma once
// `drelvan --demo`: a small POP3 server of the project's own on 127.0.0.1 with a handful of
// realistic messages, and an isolated profile whose one account points at it.

namespace demo {

/// Starts the demo server and points this process at a fresh profile (accounts file and
/// preferences) that uses it. Create it before the profile folder is computed; the server
/// runs until it is destroyed.
class TDemo {
public:
    TDemo();
    ~TDemo();
    TDemo(const TDemo&) = delete;
    TDemo& operator=(const TDemo&) = delete;
};

} // namespace demo
