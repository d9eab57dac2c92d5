/*
 * Keeps a random protector key in the desktop's keyring and uses it to seal and open the
 * key-encryption key. Protect, Unprotect and Forget each open their own service connection and
 * find the item by its attributes; the object itself holds just the tag. Protect reuses a stored
 * key or creates one, and Unprotect needs the stored one. Errors from the service become the
 * "wait" error, kept apart from a missing item, because the caller may retry the first but has
 * lost the key in the second. The two free functions ask over D-Bus directly and hold no state.
 */
#include "desktop/linux/keyring_protector.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

#include "crypto/random.h"
#include "desktop/keys/key_errors.h"

namespace zelvo::desktop {
namespace {

constexpr std::string_view kMagic = "SS1";
constexpr size_t kKeySize = 32;
// How long the Secret Service may take to say whether it has a default
// collection; past it, it counts as having one (the caller then waits).
constexpr int kAskServiceMs = 2000;

// With SECRET_SCHEMA_DONT_MATCH_NAME a search compares the attributes alone and not the schema's
// name, so changing "app" or "tag" would hide items stored earlier.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.zelvo.desktop.Kek",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"app", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"tag", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

// Drops one GObject reference at the end of the scope. A copy would drop the same reference twice,
// so fill it in place and do not copy it.
template <class T>
struct GPtr {
  T* p = nullptr;
  ~GPtr() {
    if (p != nullptr) g_object_unref(p);
  }
};

// Takes over `err` and frees it once the message has been copied out. Null is allowed, since some
// libsecret calls return nothing without setting an error; the text is then `what` alone.
Error waitErr(GError* err, const char* what) {
  std::string msg = std::string(what) + (err != nullptr ? std::string(": ") + err->message : "");
  if (err != nullptr) g_error_free(err);
  return keys::keyringWait(Error::New(std::move(msg)));
}

// A private connection to the service for each operation: libsecret's shared
// one would outlive a keyring daemon that was restarted meanwhile.
Result<SecretService*> openService() {
  GError* err = nullptr;
  SecretService* service = secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr,
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &err);
  if (service == nullptr) return Fail(waitErr(err, "secret service"));
  // The caller owns this reference and puts it in a GPtr at once.
  return service;
}

// The table has no free functions and only borrows its strings, so `tag` must live until the table
// is released. kKeyringApp can be passed as a C string because it views a whole literal, which
// ends in a zero byte.
GHashTable* attributes(const std::string& tag) {
  GHashTable* a = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(a, const_cast<char*>("app"), const_cast<char*>(kKeyringApp.data()));
  g_hash_table_insert(a, const_cast<char*>("tag"), const_cast<char*>(tag.c_str()));
  return a;
}

// The items of this data root, locked ones included, without unlocking.
Result<GList*> findItems(SecretService* service, const std::string& tag) {
  GHashTable* attrs = attributes(tag);
  GError* err = nullptr;
  GList* items = secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &err);
  g_hash_table_unref(attrs);
  // A null list is also the normal answer for no match, so failure is told by `err` and not by the
  // list.
  if (err != nullptr) return Fail(waitErr(err, "search"));
  return items;
}

// The protector key of the first item, or nothing when there is none.
Result<std::optional<Secret>> loadKey(SecretService* service, const std::string& tag) {
  Result<GList*> items = findItems(service, tag);
  if (!items) return Fail(items.error());
  // Frees the list and the reference to each item on every way out below.
  std::unique_ptr<GList, void (*)(GList*)> list(*items, [](GList* l) { g_list_free_full(l, g_object_unref); });
  // Empty means that no item exists, and Protect will then create a key. A locked item must
  // therefore be an error: taken for absent, it would lead to a second key beside the first.
  if (*items == nullptr) return std::optional<Secret>();
  auto* item = static_cast<SecretItem*>((*items)->data);
  if (secret_item_get_locked(item)) return Fail(keys::keyringWait(Error::New("the keyring is locked")));
  GError* err = nullptr;
  // The search did not ask for the secrets, so this one is fetched here, after the lock check.
  if (!secret_item_load_secret_sync(item, nullptr, &err)) return Fail(waitErr(err, "load"));
  // This gives a reference of our own, released below once the bytes have been read.
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) return Fail(keys::keyringWait(Error::New("the keyring gave no secret")));
  gsize n = 0;
  const gchar* bytes = secret_value_get(value, &n);
  Secret key(ByteView(reinterpret_cast<const uint8_t*>(bytes), n));
  secret_value_unref(value);
  return std::optional<Secret>(std::move(key));
}

// The session bus, or null when there is none.
GDBusConnection* sessionBus() {
  // The reason for a failure is dropped, as both callers only need to know that there is no bus.
  // The returned reference is theirs to release.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  g_clear_error(&err);
  return bus;
}

}  // namespace

KeyringProtector::KeyringProtector(std::string tag) : tag_(std::move(tag)) {}

Result<Bytes> KeyringProtector::Protect(const Secret& kek) {
  Result<SecretService*> service = openService();
  if (!service) return Fail(service.error());
  GPtr<SecretService> owned{*service};
  Result<std::optional<Secret>> held = loadKey(owned.p, tag_);
  if (!held) return Fail(held.error());
  // Reusing the stored key keeps blobs sealed with it earlier readable; a new key for each call
  // would leave them without their key.
  if (*held && (*held)->size() == kKeySize) return keys::sealWithProtector(kMagic, **held, kek);

  GError* err = nullptr;
  GPtr<SecretCollection> collection{
      secret_collection_for_alias_sync(owned.p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err)};
  // A service without a default collection returns null and sets no error, which waitErr accepts.
  if (collection.p == nullptr) return Fail(waitErr(err, "no default keyring"));
  // Storing into a locked collection would make the service ask for its
  // password; we wait for the user to unlock it instead.
  if (secret_collection_get_locked(collection.p)) return Fail(keys::keyringWait(Error::New("the keyring is locked")));
  Secret key(kKeySize);
  crypto::Rand(key.span());
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key.data()), key.size(), "application/octet-stream");
  GHashTable* attrs = attributes(tag_);
  std::string label = "Zelvo data key " + tag_;
  GPtr<SecretItem> item{secret_item_create_sync(collection.p, schema(), attrs, label.c_str(), value,
                                                SECRET_ITEM_CREATE_NONE, nullptr, &err)};
  g_hash_table_unref(attrs);
  secret_value_unref(value);
  // Nothing is sealed until the item is stored. The other way round, a failed store would leave
  // the caller a blob whose key is kept nowhere.
  if (item.p == nullptr) return Fail(waitErr(err, "store"));
  return keys::sealWithProtector(kMagic, key, kek);
}

Result<Secret> KeyringProtector::Unprotect(ByteView blob) {
  Result<SecretService*> service = openService();
  if (!service) return Fail(service.error());
  GPtr<SecretService> owned{*service};
  Result<std::optional<Secret>> held = loadKey(owned.p, tag_);
  if (!held) return Fail(held.error());
  // Reached only when the search worked and found nothing. An unreachable service or a locked item
  // has already returned the "wait" error above.
  if (!*held) return Fail(keys::ErrKekGone());
  return keys::openWithProtector(kMagic, **held, blob);
}

Status KeyringProtector::Forget() {
  Result<SecretService*> service = openService();
  if (!service) return Fail(service.error());
  GPtr<SecretService> owned{*service};
  Result<GList*> items = findItems(owned.p, tag_);
  if (!items) return Fail(items.error());
  std::unique_ptr<GList, void (*)(GList*)> list(*items, [](GList* l) { g_list_free_full(l, g_object_unref); });
  // Deletes all matches, although loadKey reads just the first, so that no older item turns up
  // afterwards. The first failure ends the loop; items deleted before it stay deleted, and another
  // call goes on with the rest.
  for (GList* it = *items; it != nullptr; it = it->next) {
    GError* err = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(it->data), nullptr, &err)) return Fail(waitErr(err, "delete"));
  }
  return {};
}

bool SecretServiceHasDefault() {
  GDBusConnection* bus = sessionBus();
  if (bus == nullptr) return true;
  // One call with a short bound, not libsecret's session and collection
  // loading under D-Bus's own 25 s: the settings ask this on every look.
  GVariant* alias = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.Secret.Service", "ReadAlias",
                                                g_variant_new("(s)", SECRET_COLLECTION_DEFAULT),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kAskServiceMs, nullptr,
                                                nullptr);
  g_object_unref(bus);
  // Null stands for a timeout as well as a refused or failed call; none of them proves that the
  // collection is missing.
  if (alias == nullptr) return true;
  const gchar* path = nullptr;
  // "&o" lends a pointer into the reply, so the comparison has to come before the reply is
  // released.
  g_variant_get(alias, "(&o)", &path);
  // "/" is the service's word for no such collection.
  const bool has = std::string_view(path) != "/";
  g_variant_unref(alias);
  return has;
}

// Asks the bus itself, not the service, so the question does not start a keyring daemon. A call
// that fails counts as a no for its step; with 5 s for each of the two calls, the answer can take
// about 10 s.
bool SecretServiceRegistered() {
  GDBusConnection* bus = sessionBus();
  if (bus == nullptr) return false;
  bool found = false;
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (owner != nullptr) {
    gboolean has = FALSE;
    g_variant_get(owner, "(b)", &has);
    found = has;
    g_variant_unref(owner);
  }
  // The name has no owner now, but the bus may be able to start the service on demand.
  if (!found) {
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (names != nullptr) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(names, "(as)", &iter);
      // "&s" lends each name from the reply, so the names need no freeing and must not be used
      // after the reply is released.
      while (g_variant_iter_next(iter, "&s", &name)) {
        if (std::string_view(name) == "org.freedesktop.secrets") found = true;
      }
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
  }
  g_object_unref(bus);
  return found;
}

}  // namespace zelvo::desktop
