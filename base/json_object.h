#pragma once

// The object of a generic JSON value: its members in the order they were read or added, as an
// order-keeping map, found through a hash index once it holds more than a few, so that reading
// an object of n keys costs n lookups of constant time rather than n searches of the keys before.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/ordered_map.hpp>

#include "base/json_fields.h"

namespace base::json {

template <class Key, class T, class IgnoredLess, class Allocator>
struct IndexedObject : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using Base = nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>;
  using Container = typename Base::Container;
  using key_type = typename Base::key_type;
  using value_type = typename Base::value_type;
  using size_type = typename Base::size_type;
  using iterator = typename Base::iterator;
  using const_iterator = typename Base::const_iterator;

  IndexedObject() = default;
  template <class It>
  IndexedObject(It first, It last) {
    insert(first, last);
  }
  IndexedObject(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
  IndexedObject(const IndexedObject& other) : Base(other), slots_(other.slots_), indexed_(other.indexed_) {}
  IndexedObject(IndexedObject&& other) noexcept
      : Base(std::move(other)), slots_(std::move(other.slots_)), indexed_(other.indexed_) {
    other.forget();
  }
  IndexedObject& operator=(const IndexedObject& other) {
    if (this != &other) {
      forget();
      Container::operator=(other);
      slots_ = other.slots_;
      indexed_ = other.indexed_;
    }
    return *this;
  }
  IndexedObject& operator=(IndexedObject&& other) noexcept {
    if (this != &other) {
      forget();
      Container::operator=(std::move(other));
      slots_ = std::move(other.slots_);
      indexed_ = other.indexed_;
      other.forget();
    }
    return *this;
  }

  template <class K>
  std::pair<iterator, bool> emplace(K&& key, T&& t) {
    if (auto at = position(key); at != npos) return {this->begin() + static_cast<std::ptrdiff_t>(at), false};
    Container::emplace_back(std::forward<K>(key), std::move(t));
    added();
    return {std::prev(this->end()), true};
  }

  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  const T& operator[](K&& key) const {
    return at(std::forward<K>(key));
  }

  template <class K>
  T& at(K&& key) {
    auto it = find(key);
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }
  template <class K>
  const T& at(K&& key) const {
    auto it = find(key);
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }

  template <class K>
  iterator find(const K& key) {
    auto at = position(key);
    return at == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(at);
  }
  template <class K>
  const_iterator find(const K& key) const {
    auto at = position(key);
    return at == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(at);
  }
  template <class K>
  size_type count(const K& key) const {
    return position(key) == npos ? 0 : 1;
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) {
    if (auto at = position(value.first); at != npos) return {this->begin() + static_cast<std::ptrdiff_t>(at), false};
    Container::push_back(value);
    added();
    return {std::prev(this->end()), true};
  }
  template <typename It, typename = typename Base::template require_input_iter<It>>
  void insert(It first, It last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

  // Erasing moves the later members down, so the index is built again on the next addition.
  template <class K>
  size_type erase(const K& key) {
    auto it = find(key);
    if (it == this->end()) return 0;
    erase(it);
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    forget();
    auto next = Base::erase(first, last);
    reindex();
    return next;
  }
  void clear() noexcept {
    Container::clear();
    forget();
  }

 private:
  static constexpr size_type npos = static_cast<size_type>(-1);
  // Up to this many members a search is as quick as a hash.
  static constexpr size_type kLinearUpTo = 8;

  static std::string_view view(const Key& k) { return std::string_view(k); }
  template <class K>
  static std::string_view view(const K& k) {
    return std::string_view(k);
  }
  static size_t hashOf(std::string_view k) { return std::hash<std::string_view>{}(k); }
  std::string_view keyAt(size_type at) const { return view(Container::operator[](at).first); }

  // The position of the key, or npos. The index covers the first indexed_ members; members
  // added past it (none, unless a caller went around this type) are searched one by one.
  template <class K>
  size_type position(const K& key) const {
    std::string_view k = view(key);
    size_type from = 0;
    if (indexed_ > 0 && indexed_ <= this->size()) {
      size_t mask = slots_.size() - 1;
      for (size_t s = hashOf(k) & mask; slots_[s] != 0; s = (s + 1) & mask) {
        size_type at = slots_[s] - 1;
        if (keyAt(at) == k) return at;
      }
      from = indexed_;
    }
    for (size_type at = from; at < this->size(); ++at) {
      if (keyAt(at) == k) return at;
    }
    return npos;
  }

  void place(size_type at) {
    size_t mask = slots_.size() - 1;
    size_t s = hashOf(keyAt(at)) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<uint32_t>(at + 1);
  }

  // Keeps the index over every member once there are more than a few; at most half full.
  void added() {
    if (this->size() <= kLinearUpTo) return;
    if (indexed_ + 1 != this->size() || (this->size() * 2 > slots_.size())) {
      reindex();
      return;
    }
    place(indexed_);
    ++indexed_;
  }

  void reindex() {
    forget();
    if (this->size() <= kLinearUpTo) return;
    size_t n = 16;
    while (n < this->size() * 4) n *= 2;
    slots_.assign(n, 0);
    for (size_type at = 0; at < this->size(); ++at) place(at);
    indexed_ = this->size();
  }

  void forget() noexcept {
    slots_.clear();
    indexed_ = 0;
  }

  // Open addressing: each slot holds a member's position plus one, 0 when free.
  std::vector<uint32_t> slots_;
  size_type indexed_ = 0;
};

}  // namespace base::json
