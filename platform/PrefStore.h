#pragma once
// The preference store: named values per section, kept for the user between runs.
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>

namespace platform {

/// A store that cannot be written, or whose stored values could be read only in part.
/// what() is the text for the user (UTF-8).
class EPrefStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Named values in sections; names are told apart without regard to letter case when written.
class IPrefStore {
public:
    virtual ~IPrefStore() = default;
    /// The names stored in Section, as they are stored.
    virtual QStringList Names(const QString& Section) const = 0;
    /// The value stored under exactly Name in Section; an invalid QVariant when there is none.
    virtual QVariant Read(const QString& Section, const QString& Name) const = 0;
    /// Stores Value under Name in Section, replacing a value whose name differs only in case.
    virtual void Write(const QString& Section, const QString& Name, const QVariant& Value) = 0;
    /// Makes the written values last; throws EPrefStoreError when they could not be written.
    virtual void Flush() = 0;
    /// Why the stored values could be read only in part (a damaged file); empty when all is well.
    virtual QString ReadProblem() const = 0;
};

/// The store as a QSettings INI file.
class TSettingsPrefStore final : public IPrefStore {
public:
    /// The store in the INI file FileName (created when first flushed). With OwnerOnly the
    /// file is kept readable and writable by its owner only, also after every flush.
    explicit TSettingsPrefStore(const QString& FileName, bool OwnerOnly = false);
    /// The file that holds the values.
    QString FileName() const;

    QStringList Names(const QString& Section) const override;
    QVariant Read(const QString& Section, const QString& Name) const override;
    void Write(const QString& Section, const QString& Name, const QVariant& Value) override;
    void Flush() override;
    QString ReadProblem() const override;

private:
    std::unique_ptr<QSettings> FSettings;
    bool FOwnerOnly = false;
};

} // namespace platform
