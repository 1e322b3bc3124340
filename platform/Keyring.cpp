// GLib's headers first: Qt's keyword macros must not reach them. The session's path is part
// of libsecret's "unstable" API (unchanged since 0.18).
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "platform/Keyring.h"

#include <QByteArray>
#include <QStringDecoder>

#include <memory>

namespace platform {

namespace {

// Deleters that let unique_ptr drop one GLib reference. unique_ptr skips the deleter for null, so
// a call that returned nothing needs no special case.
struct TUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using TRef = std::unique_ptr<T, TUnref>;

struct TTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// Frees the list and the reference it holds on each item, so an item pointer taken from the list
// is good only while the list lives.
struct TListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using TItems = std::unique_ptr<GList, TListFree>;
struct TValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Leaves Password empty, so no failure can carry one; Read fills it in afterwards on success.
TKeyringResult Answer(TKeyringStatus status, QString detail = {}) {
    return {status, {}, std::move(detail)};
}

// The error's words; the error is freed.
QString TakeWords(GError*& error) {
    // The text is copied before the error is freed. A null error gives empty words, and afterwards
    // the pointer is null and can take the next error.
    QString words = error != nullptr ? QString::fromUtf8(error->message) : QString();
    g_clear_error(&error);
    return words;
}

// Search and write both use this table, so what Write stores is what Read and Remove look for.
// Changing a name or a value's format here would leave passwords already stored unfindable.
std::unique_ptr<GHashTable, TTableUnref> Attributes(const TKeyringEntry& entry) {
    std::unique_ptr<GHashTable, TTableUnref> table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    const auto put = [&table](const char* name, const QString& value) {
        // Both strings are duplicated because the table frees them itself and the UTF-8 temporary
        // dies at the end of this statement.
        g_hash_table_insert(table.get(), g_strdup(name), g_strdup(value.toUtf8().constData()));
    };
    put("application", QStringLiteral("drelvan"));
    put("server", entry.Server);
    // Secret Service attributes are strings, so port 995 is stored and matched as "995".
    put("port", QString::number(entry.Port));
    put("user", entry.User);
    return table;
}

// Closing a session is a courtesy to the service: it must not hold the program up.
constexpr int kCloseTimeoutMs = 2000;

// One connection to the service for one operation.
class TSession {
public:
    // Does not throw on a missing bus or service: the reason is kept in FFailure and FService
    // stays null. Search and DefaultCollection test for that first and pass the reason on.
    TSession() {
        GError* raw = nullptr;
        // The bus connection is GLib's shared one: its end must not end the program, as
        // GLib would by default.
        FBus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        if (!FBus) {
            FFailure = Answer(TKeyringStatus::NoService, TakeWords(raw));
            return;
        }
        g_dbus_connection_set_exit_on_close(FBus.get(), FALSE);
        // Opening a session asks the service itself: a bus without one fails here.
        FService.reset(secret_service_open_sync(
            SECRET_TYPE_SERVICE, nullptr,
            SecretServiceFlags(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &raw));
        if (!FService)
            FFailure = Answer(TKeyringStatus::NoService, TakeWords(raw));
    }
    // libsecret leaves the session it opened to the service until this program leaves the
    // bus: with a read at every check they would pile up there.
    ~TSession() {
        // FService is set only after FBus, so this one test covers both. The members are released
        // after this body, so both can still be used here.
        if (!FService) return;
        const gchar* path = secret_service_get_session_dbus_path(FService.get());
        if (path == nullptr || *path == '\0') return;
        // No auto-start: closing must not launch a service that has gone meanwhile. Errors are
        // ignored, since nothing could be done about them here.
        GVariant* reply = g_dbus_connection_call_sync(
            FBus.get(), g_dbus_proxy_get_name(G_DBUS_PROXY(FService.get())), path,
            "org.freedesktop.Secret.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            kCloseTimeoutMs, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
    }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;


    // Any collection locked: an entry there may be hidden from a search.
    bool AnyLocked() const {
        // The list is filled because the session was opened with LOAD_COLLECTIONS. FService is
        // used unchecked, so call this only after a Search that returned true.
        GList* collections = secret_service_get_collections(FService.get());
        bool locked = false;
        for (GList* c = collections; c != nullptr; c = c->next)
            locked = locked || secret_collection_get_locked(SECRET_COLLECTION(c->data));
        g_list_free_full(collections, g_object_unref);
        return locked;
    }

    // The entries of these attributes, locked ones too (searching never prompts).
    // False with `failure` set when no service answered or it refused the search.
    bool Search(const TKeyringEntry& entry, TItems& items, TKeyringResult& failure) const {
        if (!FService) {
            failure = FFailure;
            return false;
        }
        GError* raw = nullptr;
        // SEARCH_ALL asks for every match; without it the service would give just one, and Remove
        // would leave the others behind. Secrets are not loaded here, so Read fetches the one it
        // needs.
        items.reset(secret_service_search_sync(FService.get(), nullptr, Attributes(entry).get(), SECRET_SEARCH_ALL,
                                               nullptr, &raw));
        // The error decides, not the list: a null list without an error means that nothing
        // matched, and that is a successful search.
        if (raw == nullptr) return true;
        failure = Answer(TKeyringStatus::Failed, TakeWords(raw));
        return false;
    }

    // The default collection, or why it cannot take an entry.
    TRef<SecretCollection> DefaultCollection(TKeyringResult& failure) const {
        if (!FService) {
            failure = FFailure;
            return nullptr;
        }
        GError* raw = nullptr;
        TRef<SecretCollection> collection(secret_collection_for_alias_sync(
            FService.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        // Null without an error means that no collection has the default alias, so there are no
        // words of the service to pass on.
        if (!collection) {
            failure = Answer(TKeyringStatus::Failed,
                             raw != nullptr ? TakeWords(raw) : QStringLiteral("klíčenka nemá výchozí sbírku"));
        } else if (secret_collection_get_locked(collection.get())) {
            // Dropping the collection lets callers test the pointer alone: non-null means present
            // and unlocked.
            failure = Answer(TKeyringStatus::Locked);
            collection.reset();
        }
        return collection;
    }

private:
    TRef<GDBusConnection> FBus;
    TRef<SecretService> FService;
    TKeyringResult FFailure;
};

// Holds no state: each call opens its own TSession, so a service that starts, stops or gets locked
// between calls is noticed. The session is declared first in each method and so closes last, after
// the items and values obtained through it are released.
class TSecretServiceKeyring final : public IKeyring {
public:
    TKeyringResult State() override {
        TSession session;
        TKeyringResult failure;
        // The same check that Write makes, so Ok here means that Write would get past its first
        // step at this moment.
        if (!session.DefaultCollection(failure)) return failure;
        return Answer(TKeyringStatus::Ok);
    }

    TKeyringResult Read(const TKeyringEntry& entry) override {
        TSession session;
        TKeyringResult failure;
        TItems items;
        if (!session.Search(entry, items, failure)) return failure;
        // Borrowed from `items`. The first unlocked match is used even when other matches are
        // locked.
        SecretItem* open = nullptr;
        bool locked = false;
        for (GList* i = items.get(); i != nullptr; i = i->next) {
            SecretItem* item = SECRET_ITEM(i->data);
            if (secret_item_get_locked(item))
                locked = true;
            else if (open == nullptr)
                open = item;
        }
        // With no match and nothing locked the answer is NotFound. With no match but some
        // collection locked it is Locked, because the entry may be inside and the caller must not
        // conclude that there is none.
        if (open == nullptr)
            return Answer(locked || session.AnyLocked() ? TKeyringStatus::Locked : TKeyringStatus::NotFound);
        GError* raw = nullptr;
        if (!secret_item_load_secret_sync(open, nullptr, &raw))
            return Answer(TKeyringStatus::Failed, TakeWords(raw));
        const std::unique_ptr<SecretValue, TValueUnref> value(secret_item_get_secret(open));
        if (!value) return Answer(TKeyringStatus::Failed, QStringLiteral("záznam v klíčence neobsahuje heslo"));
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        TKeyringResult result = Answer(TKeyringStatus::Ok);
        // The decoder runs during this assignment, so hasError can only be asked afterwards. Being
        // stateless, it also counts a sequence cut off at the end as an error: a lone byte C3
        // gives Failed, not a password with a replacement character.
        result.Password = utf8(QByteArrayView(bytes, qsizetype(length)));
        if (utf8.hasError()) return Answer(TKeyringStatus::Failed, QStringLiteral("uložené heslo není text"));
        return result;
    }

    TKeyringResult Write(const TKeyringEntry& entry, const QString& password) override {
        TSession session;
        TKeyringResult failure;
        const TRef<SecretCollection> collection = session.DefaultCollection(failure);
        if (!collection) return failure;
        const QByteArray bytes = password.toUtf8();
        const std::unique_ptr<SecretValue, TValueUnref> value(
            secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
        GError* raw = nullptr;
        // REPLACE overwrites an item with the same attributes in this collection; without it each
        // new password would add a second item. The temporary table and label live until the call
        // returns.
        const TRef<SecretItem> item(secret_item_create_sync(collection.get(), nullptr, Attributes(entry).get(),
                                                            entry.Label().toUtf8().constData(), value.get(),
                                                            SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
        if (!item)
            return Answer(TKeyringStatus::Failed, TakeWords(raw));
        return Answer(TKeyringStatus::Ok);
    }

    TKeyringResult Remove(const TKeyringEntry& entry) override {
        TSession session;
        TKeyringResult failure;
        TItems items;
        if (!session.Search(entry, items, failure)) return failure;
        if (!items) return Answer(session.AnyLocked() ? TKeyringStatus::Locked : TKeyringStatus::NotFound);
        // A full pass before the first deletion: with two open items and one locked, deleting as
        // we go could remove some and then report Locked.
        for (GList* i = items.get(); i != nullptr; i = i->next)
            if (secret_item_get_locked(SECRET_ITEM(i->data))) return Answer(TKeyringStatus::Locked);
        // Stops at the first error. If the second of three deletions fails, the first item is gone
        // and the third remains.
        for (GList* i = items.get(); i != nullptr; i = i->next) {
            GError* raw = nullptr;
            if (!secret_item_delete_sync(SECRET_ITEM(i->data), nullptr, &raw))
                return Answer(TKeyringStatus::Failed, TakeWords(raw));
        }
        return Answer(TKeyringStatus::Ok);
    }
};

} // namespace

// Does not touch the bus, so a missing service shows only in the result of the first call.
std::unique_ptr<IKeyring> CreateSecretServiceKeyring() {
    return std::make_unique<TSecretServiceKeyring>();
}

} // namespace platform
