#pragma once
#include <memory>

#include "tesk/base/Credentials.h"
#include "tesk/schema/Object.h"

namespace tesk::driver {

class Document;

// What a document keeps of its platform side: the origin copy (the configuration as the
// platform last received it; null until first set) and the credentials of a persistent
// "authenticate". Owns both; does not own the document.
class DocumentImplBase {
public:
    explicit DocumentImplBase(Document* owner) : _owner(owner) {}
    DocumentImplBase(const DocumentImplBase&) = delete;
    DocumentImplBase& operator=(const DocumentImplBase&) = delete;
    virtual ~DocumentImplBase();

    Document& getOwner() const { return *_owner; }

    // The origin copy, may be null; this object keeps it.
    const schema::Object* getOrigin() const { return _origin.get(); }
    schema::Object* getOrigin() { return _origin.get(); }
    // Takes ownership of origin (may be null).
    void setOrigin(schema::Object* origin) { _origin.reset(origin); }

    const base::Credentials* getCredentials() const { return _credentials.get(); }
    // Stores a copy.
    void setCredentials(const base::Credentials& credentials);
    void clearCredentials() { _credentials.reset(); }

private:
    std::unique_ptr<schema::Object> _origin;
    Document* _owner;
    std::unique_ptr<base::Credentials> _credentials;
};

}  // namespace tesk::driver
