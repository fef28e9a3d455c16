#pragma once
#include <atomic>

// A reference-counted packet of the stack. It starts with one reference, held by whoever
// created it; release gives one back and frees the object at zero. Create it with new.
class LtMsgRef {
public:
    LtMsgRef() = default;
    LtMsgRef(const LtMsgRef&) = delete;
    LtMsgRef& operator=(const LtMsgRef&) = delete;

    void addRef() { _refs.fetch_add(1); }
    void release() {
        if (_refs.fetch_sub(1) == 1) delete this;
    }
    int refCount() const { return _refs.load(); }

protected:
    virtual ~LtMsgRef() = default;

private:
    std::atomic<int> _refs{1};
};
