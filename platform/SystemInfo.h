#pragma once
// What the about box tells of the machine: operating system, processor and memory, read from
// /proc/cpuinfo, /proc/meminfo and QSysInfo.
#include <QString>
#include <QStringList>

#include <cstdint>

namespace platform {

/// A summary of the machine; a figure that cannot be read stays 0, a text empty.
struct TSystemInfo {
    QString OperatingSystem;      ///< e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0"
    QString ProcessorName;        ///< model name of the first processor
    int ProcessorCount = 0;       ///< physical packages
    double ClockMHz = 0;          ///< highest clock reported
    int Cores = 0;                ///< physical cores of all packages
    int Threads = 0;              ///< logical processors
    std::uint64_t MemoryBytes = 0;    ///< installed memory the system can use
    std::uint64_t AvailableBytes = 0; ///< memory available now
};

/// Fills the processor fields from the text of /proc/cpuinfo (x86 and ARM layouts).
void ParseCpuInfo(const QString& text, TSystemInfo& info);

/// Fills the memory fields from the text of /proc/meminfo.
void ParseMemInfo(const QString& text, TSystemInfo& info);

/// Reads the summary of this machine.
TSystemInfo ReadSystemInfo();

/// The summary as lines for a person, in Czech ("Procesor: ...").
QStringList SystemSummary(const TSystemInfo& info);

} // namespace platform
