#pragma once

// The application's tag of an outgoing message: the stack hands it back with the message's
// completion and its responses. The application creates and owns its tags; a tag whose
// completion the stack could not deliver any more (the application stopped first) is deleted by
// the stack.
class LtMsgTag {
public:
    explicit LtMsgTag(int index = 0) : _index(index) {}
    virtual ~LtMsgTag() = default;

    int getIndex() const { return _index; }
    void setIndex(int index) { _index = index; }

private:
    int _index;
};
