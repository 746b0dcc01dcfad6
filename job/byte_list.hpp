// A list of byte strings held as the data costs: every item's bytes one
// after the other in one buffer, and where each ends. A folder's names, a
// list file's lines and the selected paths of a run of many images are
// lists of this kind, without a heap object per item.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnolt::job {

class ByteList {
public:
    ByteList() = default;
    ByteList(std::initializer_list<std::string_view> items) {
        for (const auto item : items) push_back(item);
    }
    explicit ByteList(const std::vector<std::string>& items) {
        for (const auto& item : items) push_back(item);
    }
    ByteList(const ByteList& o) {
        reserve(o.size(), o.used_);
        for (const auto item : o) push_back(item);
    }
    ByteList(ByteList&& o) noexcept { swap(o); }
    ByteList& operator=(ByteList o) noexcept {
        swap(o);
        return *this;
    }
    ~ByteList() = default;
    void swap(ByteList& o) noexcept {
        whole_.swap(o.whole_);
        buffer_.swap(o.buffer_);
        std::swap(used_, o.used_);
        std::swap(capacity_, o.capacity_);
        ends_.swap(o.ends_);
        wide_ends_.swap(o.wide_ends_);
    }

    // A list of one item, `bytes` itself (not copied).
    static ByteList of_one(std::string bytes) {
        ByteList list;
        list.whole_ = std::move(bytes);
        list.used_ = list.whole_.size();
        list.add_end();
        return list;
    }

    std::size_t size() const { return wide_ends_.empty() ? ends_.size() : wide_ends_.size(); }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t k) const {
        const std::size_t from = k == 0 ? 0 : end_of(k - 1);
        return {data() + from, end_of(k) - from};
    }
    void push_back(std::string_view item) {
        if (!whole_.empty()) {
            whole_.append(item);
            used_ = whole_.size();
        } else {
            if (used_ + item.size() > capacity_) grow(used_ + item.size());
            if (!item.empty()) std::memcpy(buffer_.get() + used_, item.data(), item.size());
            used_ += item.size();
        }
        add_end();
    }
    void reserve(std::size_t items, std::size_t bytes) {
        ends_.reserve(items);
        if (whole_.empty() && bytes > capacity_) grow(bytes);
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        const_iterator() = default;
        const_iterator(const ByteList* list, std::size_t k) : list_(list), k_(k) {}
        std::string_view operator*() const { return (*list_)[k_]; }
        const_iterator& operator++() {
            ++k_;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++k_;
            return old;
        }
        bool operator==(const const_iterator& o) const { return k_ == o.k_; }

    private:
        const ByteList* list_ = nullptr;
        std::size_t k_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    std::vector<std::string> to_vector() const { return {begin(), end()}; }
    bool operator==(const ByteList& o) const { return to_vector() == o.to_vector(); }

private:
    // The bytes grow by realloc: a large buffer is moved by the system's
    // page tables, never held twice while it is copied.
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    const char* data() const { return whole_.empty() ? buffer_.get() : whole_.data(); }
    void grow(std::size_t need) {
        const std::size_t capacity = std::max({need, 2 * capacity_, std::size_t{256}});
        char* grown = static_cast<char*>(std::realloc(buffer_.get(), capacity));
        if (grown == nullptr) throw std::bad_alloc();
        static_cast<void>(buffer_.release());
        buffer_.reset(grown);
        capacity_ = capacity;
    }
    std::size_t end_of(std::size_t k) const { return wide_ends_.empty() ? ends_[k] : wide_ends_[k]; }
    // Ends take 4 bytes an item while the bytes stay below 4 GiB, 8 after.
    void add_end() {
        if (wide_ends_.empty() && used_ <= UINT32_MAX) {
            ends_.push_back(static_cast<std::uint32_t>(used_));
            return;
        }
        if (wide_ends_.empty()) {
            wide_ends_.assign(ends_.begin(), ends_.end());
            ends_ = {};
        }
        wide_ends_.push_back(used_);
    }

    // The bytes: a string taken whole (of_one), or the growing buffer.
    std::string whole_;
    std::unique_ptr<char, Free> buffer_;
    std::size_t used_ = 0, capacity_ = 0;
    std::vector<std::uint32_t> ends_;
    std::vector<std::size_t> wide_ends_;
};

}  // namespace varnolt::job
