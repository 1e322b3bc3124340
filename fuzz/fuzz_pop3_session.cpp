// Plays arbitrary server bytes against the POP3 client's commands. The input is both the
// script and the server: each command the client runs is chosen by one byte, and every
// receive gets as many bytes as the next byte says (1 to 256), taken from the rest, so the
// replies arrive in any chunking. When the input is used up the server has closed. A
// refused or broken exchange ends in EVopPOPError (or the uudecoder's error while a message
// is parsed); any other exception, crash, hang or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "mail/VopMIME.h"
#include "mail/VopMsg.h"
#include "pop3/VopPOP3.h"

namespace {

struct TInput {
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t At = 0;

    bool Empty() const { return At >= Size; }
    std::uint8_t Byte() { return Empty() ? 0 : Data[At++]; }
};

// A server that says whatever the input says, in pieces the input chooses.
class TInputTransport final : public platform::ITransport {
public:
    explicit TInputTransport(TInput& input) : FInput(input) {}
    bool Open(const platform::TTransportTarget&) override {
        FOpen = true;
        Fire(Events.OnConnect);
        return true;
    }
    std::int64_t Send(const char*, std::size_t size) override { return FOpen ? std::int64_t(size) : 0; }
    std::int64_t Receive(char* buffer, std::size_t max) override {
        if (!FOpen || FInput.Empty()) return 0;
        std::size_t count = std::size_t(FInput.Byte()) + 1;
        count = std::min({count, max, FInput.Size - FInput.At});
        std::memcpy(buffer, FInput.Data + FInput.At, count);
        FInput.At += count;
        return std::int64_t(count);
    }
    void Close() override {
        if (!FOpen) return;
        FOpen = false;
        Fire(Events.OnDisconnect);
    }
    bool IsOpen() const override { return FOpen; }
    void ProcessEvents() override {}

private:
    TInput& FInput;
    bool FOpen = false;
};

void RunCommand(pop3::TVopPOP& pop, std::uint8_t op) {
    const std::uint16_t n = std::uint16_t(1 + op / 16 % 3);
    mail::TVopMsg msg;
    switch (op % 11) {
    case 0:
        pop.Connect();
        break;
    case 1:
        pop.Login();
        break;
    case 2:
        pop.GetStat();
        break;
    case 3:
        pop.ListSize(n);
        break;
    case 4: {
        std::map<std::uint16_t, std::string> ids;
        pop.ListUIDLs(ids);
        break;
    }
    case 5:
        pop.GetUIDL(n);
        break;
    case 6:
        pop.RetrieveHeader(n, msg);
        break;
    case 7: {
        mail::TVopMsgList list;
        pop.RetrieveAllHeaders(list);
        break;
    }
    case 8:
        pop.RetrieveMessage(n, msg);
        break;
    case 9:
        pop.HeaderDigest(n);
        break;
    default:
        pop.DeleteMsg(n);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TInput input{data, size};
    pop3::TVopPOP pop(std::make_unique<TInputTransport>(input));
    pop.Host = "10.0.0.1";
    pop.UserId = "joe";
    pop.UserPasswd = "pw";
    // Small bounds, so that the bounded paths are reached by small inputs.
    pop.MaxTransferSize = 4096;
    pop.MaxHeaderBlockSize = 512;
    pop.MaxHeaderTotal = 1024;
    for (int i = 0; i < 32 && !input.Empty(); ++i) {
        const std::uint8_t op = input.Byte();
        try {
            // A command on a closed connection opens a new one first, as the engine would.
            if (!pop.Connected && op % 11 != 0) pop.Connect();
            RunCommand(pop, op);
        } catch (const pop3::EVopPOPError&) {
        } catch (const mail::EUUDecodeError&) {
        }
    }
    pop.Quit();
    return 0;
}
