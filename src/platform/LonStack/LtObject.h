#pragma once

// Root of the stack's polymorphic objects.
class LtObject {
public:
    virtual ~LtObject() = default;
};
