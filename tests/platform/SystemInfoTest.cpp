// The machine summary of the about box, from /proc texts of several kinds of machine.
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

using platform::TSystemInfo;

namespace {

struct CpuCase {
    const char* name;
    const char* cpuinfo;
    const char* processor;
    int packages, cores, threads;
    double clock;
};

// Two packages of two cores with two threads each (hyper-threading), x86 layout, trimmed.
const char* const TwoSocketsHyperThreaded = R"(processor	: 0
model name	: Intel(R) Xeon(R) CPU E5-2620 0 @ 2.00GHz
cpu MHz		: 1200.000
physical id	: 0
core id		: 0
cpu cores	: 2

processor	: 1
model name	: Intel(R) Xeon(R) CPU E5-2620 0 @ 2.00GHz
cpu MHz		: 2000.500
physical id	: 0
core id		: 1
cpu cores	: 2

processor	: 2
model name	: Intel(R) Xeon(R) CPU E5-2620 0 @ 2.00GHz
cpu MHz		: 1200.000
physical id	: 0
core id		: 0
cpu cores	: 2

processor	: 3
physical id	: 1
core id		: 0
cpu cores	: 2

processor	: 4
physical id	: 1
core id		: 1
cpu cores	: 2

processor	: 5
physical id	: 1
core id		: 0

processor	: 6
physical id	: 1
core id		: 1

processor	: 7
physical id	: 0
core id		: 1
)";

// Raspberry Pi style ARM: no model name per core, the chip named once at the end, no clock.
const char* const ArmBoard = R"(processor	: 0
BogoMIPS	: 108.00
CPU part	: 0xd08

processor	: 1
BogoMIPS	: 108.00

Hardware	: BCM2835
Model		: Raspberry Pi 4 Model B Rev 1.4
)";

// A virtual machine that reports neither package nor core ids.
const char* const BareVirtualMachine = "processor : 0\nmodel name : QEMU Virtual CPU\ncpu MHz : 3000\n\n"
                                       "processor : 1\nmodel name : QEMU Virtual CPU\ncpu MHz : 3000\n";

TEST(SystemInfo, ProcessorFiguresFromCpuInfo) {
    const CpuCase cases[] = {
        {"two sockets, hyper-threading", TwoSocketsHyperThreaded,
         "Intel(R) Xeon(R) CPU E5-2620 0 @ 2.00GHz", 2, 4, 8, 2000.5},
        {"ARM board", ArmBoard, "BCM2835", 1, 2, 2, 0},
        {"virtual machine without ids", BareVirtualMachine, "QEMU Virtual CPU", 1, 2, 2, 3000},
        {"empty file", "", "", 0, 0, 0, 0},
        // Truncated in the middle of a line, as a read cut short leaves it.
        {"truncated", "processor : 0\nmodel na", "", 1, 1, 1, 0},
    };
    for (const CpuCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSystemInfo info;
        platform::ParseCpuInfo(QString::fromUtf8(c.cpuinfo), info);
        EXPECT_EQ(info.ProcessorName, QString::fromUtf8(c.processor));
        EXPECT_EQ(info.ProcessorCount, c.packages);
        EXPECT_EQ(info.Cores, c.cores);
        EXPECT_EQ(info.Threads, c.threads);
        EXPECT_DOUBLE_EQ(info.ClockMHz, c.clock);
    }
}

TEST(SystemInfo, MemoryFromMemInfo) {
    TSystemInfo info;
    platform::ParseMemInfo(QStringLiteral("MemTotal:       16318476 kB\nMemFree:  1 kB\n"
                                          "MemAvailable:    8000000 kB\nBroken:\nMemTotal x\n"),
                           info);
    EXPECT_EQ(info.MemoryBytes, 16318476ull * 1024);
    EXPECT_EQ(info.AvailableBytes, 8000000ull * 1024);

    TSystemInfo empty;
    platform::ParseMemInfo(QString(), empty);
    EXPECT_EQ(empty.MemoryBytes, 0u);
}

TEST(SystemInfo, SummaryLinesForAPerson) {
    TSystemInfo info;
    info.OperatingSystem = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    info.ProcessorName = QStringLiteral("Xeon");
    info.ProcessorCount = 2;
    info.ClockMHz = 2000.5;
    info.Cores = 4;
    info.Threads = 8;
    info.MemoryBytes = 16ull << 30;
    const QStringList lines = platform::SystemSummary(info);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("Operační systém: Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(lines[1], QStringLiteral("Procesor: 2 × Xeon"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Takt: 2")));
    EXPECT_EQ(lines[3], QStringLiteral("Jádra: 4, vlákna: 8"));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Paměť: 16"))) << lines[4].toStdString();

    // What cannot be read is said so, not left blank.
    const QStringList unknown = platform::SystemSummary(TSystemInfo{});
    EXPECT_EQ(unknown[1], QStringLiteral("Procesor: neznámý"));
}

TEST(SystemInfo, ThisMachineHasAProcessorAndMemory) {
    const TSystemInfo info = platform::ReadSystemInfo();
    EXPECT_FALSE(info.OperatingSystem.isEmpty());
    EXPECT_FALSE(info.ProcessorName.isEmpty());
    EXPECT_GE(info.Threads, 1);
    EXPECT_GT(info.MemoryBytes, 0u);
}

} // namespace
