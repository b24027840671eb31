// macOS credential store: generic passwords in the user's login Keychain (Security framework),
// service KEYRING_SERVICE, account = the secret's name.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <stdexcept>
#include <string>

#include "agent/settings/credential_store.hpp"
#include "agent/settings/error.hpp"
#include "agent/settings/secrets.hpp"

namespace orvane::agent::credential_store {
namespace {

// Releases a Core Foundation object at the end of the scope.
template <typename T>
struct CfRef {
  T ref = nullptr;
  explicit CfRef(T value) : ref(value) {}
  ~CfRef() {
    // CFRelease crashes on null, and Core Foundation's create and copy calls may return null, so
    // an empty holder is skipped.
    if (ref != nullptr) CFRelease(ref);
  }
  // A copy would release the same reference a second time.
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
};

// The caller owns the returned string and must release it; the result is null when the bytes are
// not valid UTF-8.
CFStringRef utf8_string(const std::string& text) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

std::string to_utf8(CFStringRef text) {
  if (text == nullptr) return {};
  const CFIndex length = CFStringGetLength(text);
  // CFStringGetLength counts UTF-16 units, so the buffer is sized for the worst case in UTF-8,
  // plus one byte for the terminating NUL: 10 units at up to 3 bytes each give 31.
  const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
  std::string buffer(static_cast<size_t>(size), '\0');
  if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8)) return {};
  // Drops the unused tail of the worst-case buffer by cutting at the first NUL.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

[[noreturn]] void keychain_error(const char* action, OSStatus status) {
  CfRef<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
  std::string text = to_utf8(message.ref);
  // Without a system message the number still reaches the user: status -50 reads "error -50".
  if (text.empty()) text = "error " + std::to_string(static_cast<long>(status));
  throw SettingsError(std::string("Keychain ") + action + " failed: " + text);
}

// {class: generic password, service: orvane-agent, account: <account>}
CFMutableDictionaryRef item_query(const std::string& account) {
  // The caller owns the dictionary. Its callbacks retain what is inserted, so the two strings stay
  // alive in it after their holders release them on return.
  CFMutableDictionaryRef query = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CfRef<CFStringRef> service(utf8_string(KEYRING_SERVICE));
  CfRef<CFStringRef> name(utf8_string(account));
  CFDictionarySetValue(query, kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query, kSecAttrService, service.ref);
  CFDictionarySetValue(query, kSecAttrAccount, name.ref);
  return query;
}

}  // namespace

// Every macOS user has a login Keychain.
Presence detect() { return {true, true, ""}; }

std::string session_id() { return ""; }

bool available() { return true; }

std::string component_name() { return "the macOS Keychain"; }

void put(const std::string& account, const std::string& value) {
  CfRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                     reinterpret_cast<const UInt8*>(value.data()),
                                     static_cast<CFIndex>(value.size())));
  CfRef<CFMutableDictionaryRef> add(item_query(account));
  CFDictionarySetValue(add.ref, kSecValueData, data.ref);
  const OSStatus added = SecItemAdd(add.ref, nullptr);
  if (added == errSecSuccess) return;
  // keychain_error does not return, so only a duplicate goes on to the update.
  if (added != errSecDuplicateItem) keychain_error("store", added);

  // An entry exists already: replace its password.
  CfRef<CFMutableDictionaryRef> query(item_query(account));
  // SecItemUpdate wants two dictionaries: the query picks the item, and this one holds just the
  // attributes to change.
  CfRef<CFMutableDictionaryRef> change(CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(change.ref, kSecValueData, data.ref);
  const OSStatus updated = SecItemUpdate(query.ref, change.ref);
  if (updated != errSecSuccess) keychain_error("update", updated);
}

std::optional<std::string> get(const std::string& account) {
  CfRef<CFMutableDictionaryRef> query(item_query(account));
  // Without this key the search reports only a status and hands back no data.
  CFDictionarySetValue(query.ref, kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(query.ref, kSecMatchLimit, kSecMatchLimitOne);
  CFTypeRef result = nullptr;
  const OSStatus status = SecItemCopyMatching(query.ref, &result);
  // Tested ahead of the general failure, so that a secret never stored gives an empty optional
  // while a locked or refused Keychain throws.
  if (status == errSecItemNotFound) return std::nullopt;
  if (status != errSecSuccess) keychain_error("look-up", status);
  // The result arrives with a reference we own; holding it before the type check frees it on the
  // early return too.
  CfRef<CFTypeRef> owned(result);
  if (result == nullptr || CFGetTypeID(result) != CFDataGetTypeID()) return std::nullopt;
  const auto data = static_cast<CFDataRef>(result);
  // Built from pointer and length, so NUL bytes inside the secret survive; the copy is made before
  // the holder releases the data.
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                     static_cast<size_t>(CFDataGetLength(data)));
}

}  // namespace orvane::agent::credential_store
