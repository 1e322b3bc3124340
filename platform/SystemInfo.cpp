/*
 * Gathers the machine's figures into a TSystemInfo and turns them into Czech lines. ReadSystemInfo
 * takes the system's name from QSysInfo, passes the text of two /proc files to the parsers and
 * fills a missing thread count or processor name from Qt. SystemSummary formats the result and
 * reads nothing more from the machine. The two parsers write separate fields, so their order does
 * not matter.
 */
#include "platform/SystemInfo.h"

#include <QFile>
#include <QLocale>
#include <QSet>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// /proc files report a size of 0; read them to their end, with a bound all the same.
constexpr qint64 MaxProcFileBytes = 4 * 1024 * 1024;

QString ReadProcFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives an empty text, in which the parsers find no figures.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QString::fromUtf8(file.read(MaxProcFileBytes));
}

// "key<tabs> : value" split at the first colon, both sides trimmed.
std::pair<QString, QString> KeyValue(const QString& line) {
    const qsizetype colon = line.indexOf(u':');
    // A line without a colon, such as the blank one between processor blocks, becomes a key with
    // an empty value.
    if (colon < 0) return {line.trimmed(), {}};
    return {line.left(colon).trimmed(), line.mid(colon + 1).trimmed()};
}

} // namespace

void ParseCpuInfo(const QString& text, TSystemInfo& info) {
    int threads = 0;
    // Sets, because the logical processors repeat the ids of their package and core: two threads
    // of one core both give "0/0", which counts once.
    QSet<QString> packages;
    QSet<QString> cores;
    int coresPerPackage = 0;
    double clock = 0;
    QString name, fallbackName;
    QString package = QStringLiteral("0");
    for (const QString& line : text.split(u'\n')) {
        const auto [key, value] = KeyValue(line);
        if (key == u"processor") {
            ++threads;
            package = QStringLiteral("0");
        } else if (key == u"model name" || key == u"cpu model") {
            if (name.isEmpty()) name = value;
        } else if (key == u"Processor" || key == u"Hardware") {
            // ARM kernels name the chip here, and give each core only a "processor" number.
            if (fallbackName.isEmpty()) fallbackName = value;
        } else if (key == u"physical id") {
            package = value;
            packages.insert(value);
        } else if (key == u"core id") {
            // Core ids can repeat across packages, so the package is part of the entry: core 1 in
            // packages 0 and 1 gives "0/1" and "1/1", two cores. This needs "physical id" to come
            // before "core id" within a block.
            cores.insert(package + u'/' + value);
        } else if (key == u"cpu cores") {
            coresPerPackage = std::max(coresPerPackage, value.toInt());
        } else if (key == u"cpu MHz") {
            clock = std::max(clock, value.toDouble());
        }
    }
    info.Threads = threads;
    info.ProcessorName = name.isEmpty() ? fallbackName : name;
    // Without any "physical id" the set is empty, yet a listed processor means at least one
    // package.
    info.ProcessorCount = threads == 0 ? 0 : std::max<int>(1, packages.size());
    // Distinct core ids are preferred. Next comes "cpu cores" times the packages, so 8 and 2 give
    // 16; with neither, each thread counts as a core.
    if (!cores.isEmpty())
        info.Cores = cores.size();
    else if (coresPerPackage > 0)
        info.Cores = coresPerPackage * info.ProcessorCount;
    else
        info.Cores = threads;
    info.ClockMHz = clock;
}

void ParseMemInfo(const QString& text, TSystemInfo& info) {
    for (const QString& line : text.split(u'\n')) {
        const auto [key, value] = KeyValue(line);
        if (key != u"MemTotal" && key != u"MemAvailable") continue;
        const QStringList parts = value.split(u' ', Qt::SkipEmptyParts);
        if (parts.isEmpty()) continue;
        bool ok = false;
        const std::uint64_t amount = parts.first().toULongLong(&ok);
        // A number that does not parse leaves the field as it was.
        if (!ok) continue;
        // "16384 kB" becomes 16384 * 1024 = 16777216 bytes; a number without that unit is taken as
        // bytes.
        const bool kilobytes = parts.size() > 1 && parts[1].compare(u"kB", Qt::CaseInsensitive) == 0;
        (key == u"MemTotal" ? info.MemoryBytes : info.AvailableBytes) = kilobytes ? amount * 1024 : amount;
    }
}

TSystemInfo ReadSystemInfo() {
    TSystemInfo info;
    info.OperatingSystem = QSysInfo::prettyProductName();
    const QString kernel = QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion();
    // The kernel is added only when the system's name does not already contain its version, so it
    // is not shown twice.
    if (!kernel.trimmed().isEmpty() && !info.OperatingSystem.contains(QSysInfo::kernelVersion()))
        info.OperatingSystem += QStringLiteral(", ") + kernel.trimmed();
    ParseCpuInfo(ReadProcFile(QStringLiteral("/proc/cpuinfo")), info);
    // Only the thread count falls back to Qt here; the package and core counts stay as parsed.
    if (info.Threads == 0) info.Threads = QThread::idealThreadCount();
    if (info.ProcessorName.isEmpty()) info.ProcessorName = QSysInfo::currentCpuArchitecture();
    ParseMemInfo(ReadProcFile(QStringLiteral("/proc/meminfo")), info);
    return info;
}

QStringList SystemSummary(const TSystemInfo& info) {
    const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
    const auto unknown = QStringLiteral("neznámý");
    QStringList lines;
    lines << QStringLiteral("Operační systém: %1")
                 .arg(info.OperatingSystem.isEmpty() ? unknown : info.OperatingSystem);
    QString processor = info.ProcessorName.isEmpty() ? unknown : info.ProcessorName;
    if (info.ProcessorCount > 1) processor = QStringLiteral("%1 × %2").arg(info.ProcessorCount).arg(processor);
    lines << QStringLiteral("Procesor: %1").arg(processor);
    // A clock of 0 means it was not reported, so the line is left out; 3399.6 is shown rounded to
    // 3400.
    if (info.ClockMHz > 0)
        lines << QStringLiteral("Takt: %1 MHz").arg(czech.toString(qRound(info.ClockMHz)));
    lines << QStringLiteral("Jádra: %1, vlákna: %2").arg(info.Cores).arg(info.Threads);
    if (info.MemoryBytes > 0) {
        QString memory = QStringLiteral("Paměť: %1")
                             .arg(czech.formattedDataSize(static_cast<qint64>(info.MemoryBytes), 1));
        // Available memory is an addition to the total and is left out when it is 0.
        if (info.AvailableBytes > 0)
            memory += QStringLiteral(" (volná %1)")
                          .arg(czech.formattedDataSize(static_cast<qint64>(info.AvailableBytes), 1));
        lines << memory;
    }
    return lines;
}

} // namespace platform
