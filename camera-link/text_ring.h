// A ring of text slots filled by a receive thread and emptied by the export threads: the answer
// ring drops a new text when it is full, the message ring drops its oldest text instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string_view>

namespace corvane {

enum class RingOverflow { DropNewest, DropOldest };

template <size_t Slots, size_t SlotBytes = 2048>
class TextRing {
  public:
    static constexpr size_t kSlots = Slots;
    static constexpr size_t kSlotBytes = SlotBytes;

    explicit TextRing(RingOverflow overflow) : overflow_(overflow) {}

    // Stores the text up to its first zero byte, cut to SlotBytes - 1 characters. False when the
    // ring was full and the text was dropped.
    bool Push(std::string_view text) {
        std::lock_guard<std::mutex> guard(lock_);
        if (unread_ == Slots) {
            if (overflow_ == RingOverflow::DropNewest) return false;
            read_ = (read_ + 1) % Slots;
            --unread_;
        }
        const size_t end = text.find('\0');
        if (end != std::string_view::npos) text = text.substr(0, end);
        if (text.size() > SlotBytes - 1) text = text.substr(0, SlotBytes - 1);
        char* slot = slots_[write_].data();
        std::memcpy(slot, text.data(), text.size());
        slot[text.size()] = '\0';
        write_ = (write_ + 1) % Slots;
        ++unread_;
        return true;
    }

    // Copies the oldest text with its terminator into `out` (SlotBytes bytes). False when empty.
    bool Pop(char* out) {
        std::lock_guard<std::mutex> guard(lock_);
        if (unread_ == 0) return false;
        const char* slot = slots_[read_].data();
        std::memcpy(out, slot, std::strlen(slot) + 1);
        read_ = (read_ + 1) % Slots;
        --unread_;
        return true;
    }

    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        unread_ = read_ = write_ = 0;
    }

    size_t Unread() const {
        std::lock_guard<std::mutex> guard(lock_);
        return unread_;
    }

  private:
    const RingOverflow overflow_;
    mutable std::mutex lock_;
    std::array<std::array<char, SlotBytes>, Slots> slots_{};
    size_t unread_ = 0;
    size_t read_ = 0;
    size_t write_ = 0;
};

}  // namespace corvane
