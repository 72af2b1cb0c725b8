#pragma once

// What every part of the Direct3D 12 back end needs of COM: the API's headers in the order
// that links their interface identifiers, an owning reference, and the report of a failed call.

#include <windows.h>

#include <d3d12.h>
#include <dxgi1_4.h>
// After the Direct3D and DXGI headers, so that IID_PPV_ARGS finds the identifiers it links.
#include <dxguids.h>

#include <cstdio>
#include <utility>

namespace Vaelo {

// Holds one reference to a COM object and releases it when it goes.
template <typename T> class ComReference {
public:
    ComReference() = default;
    ~ComReference() { reset(); }
    ComReference(ComReference&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComReference& operator=(ComReference&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ComReference(const ComReference&) = delete;
    ComReference& operator=(const ComReference&) = delete;

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Releases what is held and hands out the slot a creating call fills.
    T** put() {
        reset();
        return &object_;
    }

    void reset() {
        if (object_ != nullptr) {
            object_->Release();
            object_ = nullptr;
        }
    }

private:
    T* object_ = nullptr;
};

// "<call> failed with error code 0x...": how the back end reports a failed API call.
inline void printD3D12Failure(const char* call, HRESULT result) {
    std::fprintf(stderr, "%s failed with error code 0x%lX.\n", call, static_cast<unsigned long>(result));
}

} // namespace Vaelo
