// Holders for record fields that are nearly always empty: each costs one
// pointer while empty and keeps its value on the heap otherwise. A chat
// holds many thousands of lines whose reactions, votes, poll, photo, media
// and labels are absent, and whole-size members for them would multiply the
// memory a chat takes.
//
//   OptionalBox<T>  reads as std::optional<T>;
//   Boxed<T>        reads as a T (T{} while null);
//   SlimText        reads as a std::string (a std::string_view, and a
//                   std::string by value), one block of length and bytes.
//
// Each mirrors the common part of the standard type it stands for, so code
// written against that type keeps compiling, converts to it implicitly (to a
// const reference where it can), and is written and read by the JSON codec
// exactly as that type is. Copies are deep and independent; like the
// standard types, none is safe for concurrent mutation.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zelvo {

template <class T>
class OptionalBox {
 public:
  using value_type = T;

  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}
  OptionalBox(const T& v) : p_(std::make_unique<T>(v)) {}
  OptionalBox(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  OptionalBox(const std::optional<T>& o) {
    if (o) p_ = std::make_unique<T>(*o);
  }
  OptionalBox(std::optional<T>&& o) {
    if (o) p_ = std::make_unique<T>(std::move(*o));
  }
  OptionalBox(const OptionalBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  ~OptionalBox() = default;

  OptionalBox& operator=(const OptionalBox& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  // As std::optional: `box = {}` empties the box, `box = value` fills it.
  template <class U = T>
    requires(!std::same_as<std::remove_cvref_t<U>, OptionalBox> &&
             !std::same_as<std::remove_cvref_t<U>, std::optional<T>> && std::constructible_from<T, U> &&
             std::assignable_from<T&, U>)
  OptionalBox& operator=(U&& v) {
    if (p_) {
      *p_ = std::forward<U>(v);
    } else {
      p_ = std::make_unique<T>(std::forward<U>(v));
    }
    return *this;
  }
  template <class O>
    requires std::same_as<std::remove_cvref_t<O>, std::optional<T>>
  OptionalBox& operator=(O&& o) {
    if (!o) {
      p_.reset();
    } else {
      *this = *std::forward<O>(o);
    }
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }

  // Each requires has_value(), as with std::optional.
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

  // Throws std::bad_optional_access when empty.
  T& value() {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  const T& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() { p_.reset(); }
  void swap(OptionalBox& o) noexcept { p_.swap(o.p_); }

  // A copy as the standard type, for code that hands the value on.
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const OptionalBox& a, std::nullopt_t) { return !a.p_; }
  friend bool operator==(const OptionalBox& a, const T& v) { return a.p_ && *a.p_ == v; }
  friend bool operator==(const OptionalBox& a, const std::optional<T>& o) {
    if (!a.p_ || !o) return !a.p_ && !o;
    return *a.p_ == *o;
  }

 private:
  std::unique_ptr<T> p_;
};

template <class T>
class Boxed {
 public:
  using value_type = T;

  Boxed() = default;
  Boxed(const T& v) : p_(std::make_unique<T>(v)) {}
  Boxed(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  ~Boxed() = default;

  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  // `box = {}` makes it T{} again.
  template <class U = T>
    requires(!std::same_as<std::remove_cvref_t<U>, Boxed> && std::constructible_from<T, U>)
  Boxed& operator=(U&& v) {
    p_ = std::make_unique<T>(std::forward<U>(v));
    return *this;
  }

  // The value: T{} while nothing was stored.
  const T& get() const { return p_ ? *p_ : Empty(); }
  operator const T&() const { return get(); }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  // The value for changing in place; stores a T{} first when null.
  T& edit() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  // Back to T{}, freeing the storage.
  void reset() { p_.reset(); }

  friend bool operator==(const Boxed& a, const Boxed& b) { return a.get() == b.get(); }
  friend bool operator==(const Boxed& a, const T& v) { return a.get() == v; }

 private:
  static const T& Empty() {
    static const T empty{};
    return empty;
  }

  std::unique_ptr<T> p_;
};

// A text that is empty on most records (a group author, an answered ID, a
// system line): one pointer while empty; otherwise one block holding the
// length and the bytes, where a std::string costs four words and often a
// block of its own besides. Converts to std::string_view, and to
// std::string by value, so it passes where either is taken.
class SlimText {
 public:
  SlimText() = default;
  SlimText(std::string_view s) { assign(s); }
  SlimText(const std::string& s) { assign(s); }
  SlimText(const char* s) { assign(std::string_view(s)); }
  SlimText(const SlimText& o) { assign(o.view()); }
  SlimText(SlimText&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~SlimText() { delete[] p_; }

  SlimText& operator=(const SlimText& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  SlimText& operator=(SlimText&& o) noexcept {
    if (this != &o) {
      delete[] p_;
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  SlimText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  SlimText& operator=(const std::string& s) {
    assign(s);
    return *this;
  }
  SlimText& operator=(const char* s) {
    assign(std::string_view(s));
    return *this;
  }

  std::string_view view() const { return p_ ? std::string_view(p_ + kHead, length()) : std::string_view(); }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }

  bool empty() const { return p_ == nullptr; }
  size_t size() const { return p_ ? length() : 0; }
  size_t length() const {
    uint32_t n = 0;
    if (p_) std::memcpy(&n, p_, kHead);
    return n;
  }
  const char* data() const { return p_ ? p_ + kHead : ""; }
  void clear() {
    delete[] p_;
    p_ = nullptr;
  }
  void swap(SlimText& o) noexcept { std::swap(p_, o.p_); }

  friend bool operator==(const SlimText& a, const SlimText& b) { return a.view() == b.view(); }
  friend bool operator==(const SlimText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SlimText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SlimText& a, const char* b) { return a.view() == b; }
  friend auto operator<=>(const SlimText& a, const SlimText& b) { return a.view() <=> b.view(); }
  friend auto operator<=>(const SlimText& a, std::string_view b) { return a.view() <=> b; }

 private:
  static constexpr size_t kHead = sizeof(uint32_t);

  // Texts are bounded by the records that carry them, far below 4 GiB; a
  // longer one would be a broken caller.
  void assign(std::string_view s) {
    if (s.size() > UINT32_MAX) throw std::length_error("SlimText: text too long");
    char* fresh = nullptr;
    if (!s.empty()) {
      fresh = new char[kHead + s.size()];
      const uint32_t n = static_cast<uint32_t>(s.size());
      std::memcpy(fresh, &n, kHead);
      std::memcpy(fresh + kHead, s.data(), s.size());
    }
    delete[] p_;
    p_ = fresh;
  }

  char* p_ = nullptr;
};

}  // namespace zelvo
