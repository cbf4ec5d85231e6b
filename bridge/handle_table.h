// The table behind the handles the bridge gives Java: a handle is a slot's
// index and the slot's generation, never a pointer, so a forged handle, one
// closed twice or one used after it was closed is found out and refused
// instead of reaching freed or foreign memory.
//
// Plain C++ (no JNI), so that its rules are tested without a JVM.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel {

template <class T>
class HandleTable {
public:
    // Takes `object` and returns its handle, a positive number; 0 (the object
    // dropped) when no slot can be had. Never throws.
    std::int64_t add(std::unique_ptr<T> object) noexcept {
        if (!object) return 0;
        std::lock_guard<std::mutex> lock(guard_);
        std::uint32_t index;
        if (!unused_.empty()) {
            index = unused_.back();
            unused_.pop_back();
        } else {
            if (slots_.size() >= kMaxSlots) return 0;
            try {
                unused_.reserve(slots_.size() + 1);  // so that remove() never allocates
                slots_.emplace_back();
            } catch (...) {
                return 0;
            }
            index = static_cast<std::uint32_t>(slots_.size() - 1);
        }
        Slot& slot = slots_[index];
        slot.object = std::move(object);
        slot.users = 0;
        return encode(index, slot.generation);
    }

    // The object behind a live handle, marked in use until checkIn: null for
    // a handle that is not live, or one already in use on another thread.
    T* checkOut(std::int64_t handle) noexcept {
        std::lock_guard<std::mutex> lock(guard_);
        Slot* slot = find(handle);
        if (slot == nullptr || slot->users != 0) return nullptr;
        slot->users = -1;
        return slot->object.get();
    }

    // The object behind a live handle, for one of several threads at once
    // (an object whose own rules make that safe), until its checkIn: null for
    // a handle that is not live or is checked out alone.
    T* share(std::int64_t handle) noexcept {
        std::lock_guard<std::mutex> lock(guard_);
        Slot* slot = find(handle);
        if (slot == nullptr || slot->users < 0) return nullptr;
        ++slot->users;
        return slot->object.get();
    }

    // Ends one checkOut or share of the handle.
    void checkIn(std::int64_t handle) noexcept {
        std::lock_guard<std::mutex> lock(guard_);
        if (Slot* slot = find(handle)) slot->users = slot->users < 0 ? 0 : slot->users - (slot->users > 0);
    }

    // Takes the object out and ends the handle: its slot's next handle has
    // another generation. Null for a handle that is not live or is in use.
    std::unique_ptr<T> remove(std::int64_t handle) noexcept {
        std::lock_guard<std::mutex> lock(guard_);
        Slot* slot = find(handle);
        if (slot == nullptr || slot->users != 0) return nullptr;
        std::unique_ptr<T> object = std::move(slot->object);
        slot->generation = slot->generation == kMaxGeneration ? 1 : slot->generation + 1;
        unused_.push_back(static_cast<std::uint32_t>(slot - slots_.data()));  // capacity reserved
        return object;
    }

    std::size_t live() noexcept {
        std::lock_guard<std::mutex> lock(guard_);
        return slots_.size() - unused_.size();
    }

private:
    static constexpr std::size_t kMaxSlots = std::size_t{1} << 31;
    static constexpr std::uint32_t kMaxGeneration = (std::uint32_t{1} << 31) - 1;

    struct Slot {
        std::uint32_t generation = 1;
        int users = 0;  // -1 checked out alone, else how many share it
        std::unique_ptr<T> object;
    };

    // Index + 1 in the low 32 bits (so 0 is never a handle), the generation
    // in the high 31 (so a handle is positive).
    static std::int64_t encode(std::uint32_t index, std::uint32_t generation) {
        return static_cast<std::int64_t>((std::uint64_t{generation} << 32) | (std::uint64_t{index} + 1));
    }

    Slot* find(std::int64_t handle) {
        if (handle <= 0) return nullptr;
        const auto bits = static_cast<std::uint64_t>(handle);
        const std::uint64_t low = bits & 0xFFFFFFFFu;
        if (low == 0 || low > slots_.size()) return nullptr;
        Slot& slot = slots_[low - 1];
        if (!slot.object || slot.generation != (bits >> 32)) return nullptr;
        return &slot;
    }

    std::mutex guard_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> unused_;
};

}  // namespace vantrel
