#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

#include "tesk/base/Uri.h"
#include "tesk/driver/Request.h"

namespace tesk::json {
class Value;
}
namespace tesk::base {
class JsonSchema;
}

namespace tesk::driver {

// A REST request or response, in both directions: what the platform asks of the driver and
// everything the driver sends outward. Every JSON value and the schema object belong to the
// request: setters taking a reference store a copy, those taking a pointer take it over;
// either frees what was there before. Used by one thread at a time.
class RestRequest : public Request {
public:
    enum Method : int32_t { NO_METHOD = -1, GET = 0, POST = 1, PUT = 2, DELETE = 3 };
    enum Discriminator : int32_t { standard = 0, command = 1, security = 2, app = 3 };

    static const std::string sGET;                // "GET"
    static const std::string sPOST;               // "POST"
    static const std::string sPUT;                // "PUT"
    static const std::string sDELETE;             // "DELETE"
    static const std::string sFIELD_STATUS;       // "Status"
    static const std::string sFIELD_HEADERS;      // "headers"
    static const std::string sFIELD_QUERY;        // "query"
    static const std::string sFIELD_BODY;         // "body"
    static const std::string sFIELD_QUERY_STRING; // "queryString"
    static const std::string sFIELD_HTTP_STATUS;  // "status"
    static const std::string sFIELD_ERROR;        // "error"
    static const std::string sFIELD_RESULT;       // "result"
    static const std::string sDiscriminator;      // "tesk-discriminator"
    static const std::string sStandard;           // "standard"
    static const std::string sCommand;            // "command"
    static const std::string sSecurity;           // "security"
    static const std::string sApp;                // "app"
    static const std::string& sEmpty;             // tesk::base::emptyString

    // No method, absolute URI without segments, nothing present, HTTP status 0, persist on.
    RestRequest();
    ~RestRequest() override;
    RestRequest(const RestRequest&) = delete;
    RestRequest& operator=(const RestRequest&) = delete;

    // A new request owned by the caller: this one's request id, a copy of its URI and of
    // its headers (when present); no method, no message id, no body.
    [[nodiscard]] RestRequest* createResponse() const;

    // "GET" 0, "POST" 1, "PUT" 2, "DELETE" 3, anything else -1; exact and case-sensitive.
    [[nodiscard]] static Method parseMethod(const std::string& text);
    [[nodiscard]] Method toMethod(const std::string& text) const { return parseMethod(text); }
    [[nodiscard]] static bool isRestMethod(const std::string& text) { return parseMethod(text) != NO_METHOD; }
    // The method's constant text; sEmpty for any other value.
    [[nodiscard]] static const std::string& method2Str(int32_t method);
    const std::string& getMethodAsString() const override { return method2Str(_method); }
    Method getMethod() const { return _method; }
    void setMethod(Method method) { _method = method; }

    const base::Uri& getUri() const { return _uri; }
    // Stores the URI; one whose text does not begin with "/~" is stored all the same, with
    // a warning. A kept URI text is dropped.
    void setUri(const base::Uri& uri);
    void setUri(base::Uri&& uri);
    // The URI's text as it came from outside, kept when the URI's own text differs from it
    // (a "%" that begins no escape is read as itself but written as "%25"). While the URI is
    // not set again, the topic of this request and of its responses is built from it, so that
    // an answer leaves on the topic its request came on.
    void keepUriText(const std::string& text);
    // The kept URI text; empty when there is none.
    const std::string& getKeptUriText() const { return _uriText; }

    // The schema object read from the body, null when there is none; the request keeps it.
    const base::JsonSchema* getBodyAsSchemaObj() const { return _bodySchemaObj; }
    // The same, but without one the body (when there is one) is converted first.
    base::JsonSchema* getBodyAsSchemaObj();
    // For POST, PUT and no method: replaces the schema object by the object that the body
    // reads as at the URI (JsonUtils::createSchemaObj), null when it reads as none. Nothing
    // for GET and DELETE, nor without a body.
    void convertBodyToSchemaObject();
    // Takes over the object (may be null), freeing the previous one.
    void setBodyAsSchemaObj(base::JsonSchema* object);
    void clearBodySchemaObject();

    // A body that is a JSON null counts as present.
    bool hasBody() const { return _body != nullptr; }
    // The body, created as null first when there is none.
    json::Value& getBody();
    // The body, or the shared null value when there is none.
    const json::Value& getBody() const;
    void setBody(const json::Value& body);
    // Takes over the pointer (null removes the body).
    void setBody(json::Value* body);
    // Exchanges the body's content with other, creating a null body first when there is none.
    void swapBody(json::Value& other);
    // Hands the body (null when there is none) to the caller; the request is left without.
    [[nodiscard]] json::Value* releaseBody();
    void clearBody();

    // The "Status" value: null when absent.
    const json::Value* getStatus() const { return _status; }
    void setStatus(const json::Value& status);
    void clearStatus();

    bool hasResult() const { return _result != nullptr; }
    // The result, or the shared null value when there is none.
    const json::Value& getResult() const;
    void setResult(const json::Value& result);
    void clearResult();

    // Null when absent.
    const json::Value* getQuery() const { return _query; }
    void setQuery(const json::Value& query);
    void clearQuery();

    // The headers (normally an object), null when absent.
    const json::Value* getHeaders() const { return _headers; }
    json::Value* getHeaders() { return _headers; }
    void setHeaders(const json::Value& headers);

    bool hasError() const { return !_error.empty(); }
    const std::string& getError() const { return _error; }
    void setError(const std::string& error) { _error = error; }

    const std::string& getQueryString() const { return _queryString; }
    void setQueryString(const std::string& queryString) { _queryString = queryString; }

    // A fast-path message replaces the whole wire form and is published on the fast-path
    // topic. setFastPathMessage takes over the pointer (null ends the fast path).
    bool isFastPath() const { return _fastPathMessage != nullptr; }
    void setFastPathMessage(json::Value* message);
    // Null when there is none; the request keeps it.
    const json::Value* getFastPathMessage() const { return _fastPathMessage; }
    const std::string& getFastPathTopic() const { return _fastPathTopic; }
    void setFastPathTopic(const std::string& topic) { _fastPathTopic = topic; }

    // 0 means none.
    bool hasHttpStatus() const { return _httpStatus != 0; }
    int32_t getHttpStatus() const { return _httpStatus; }
    void setHttpStatus(int32_t status) { _httpStatus = status; }

    // Travels with the request, never written to the wire.
    bool getPersistDB() const { return _persistDB; }
    void setPersistDB(bool persist) { _persistDB = persist; }

    // The id under which a database task keeps this request until the transport reports it
    // published (database::PublishedMsg); 0 (database::Database::invalidId) while none does.
    // Travels with the request, never written to the wire.
    int64_t getDatabaseId() const { return _databaseId; }
    void setDatabaseId(int64_t id) { _databaseId = id; }

    // The kind named by the header "tesk-discriminator": a text or the integer 0 to 3;
    // standard when absent, and (with a warning) for anything it does not recognise.
    [[nodiscard]] Discriminator getDiscriminator() const;
    // "standard", "command", "security", "app"; the empty text for other values.
    [[nodiscard]] static const std::string& disriminatorToString(Discriminator discriminator);

    // The wire form: a compact JSON object of the members that are set, in the fixed order
    // method, url, msgID, reqID, Status, headers, query, body, queryString, status, error,
    // result; or the fast-path message alone.
    void stringify(std::string& out) const override;
    // The wire form with secret values masked, also where the URL names the secret (then only
    // method, URL, ids and HTTP status show); without a secret, the wire form itself.
    [[nodiscard]] std::string toLogString() const override;
    // True when the request carries a secret that toLogString masks.
    [[nodiscard]] bool holdsSecret() const;
    // Topic: the fast-path topic; else, when the URI has segments, the event topic (HTTP
    // status 500) or the response topic, followed by the URI without its first segment (the
    // kept URI text, when there is one).
    // Without segments the topic stays as it was. Content: the wire form. Always true.
    [[nodiscard]] bool prepare(const std::string& eventTopic, const std::string& responseTopic, std::string& content,
                               std::string& topic) override;

    // Writes the wire form.
    std::ostream& stream(std::ostream& out) const;

private:
    // The URL, kept URI text or fast-path topic that names a secret; empty when none does.
    std::string secretUrl() const;

    void warnUnknownUriFormat() const;

    Method _method;
    base::Uri _uri;
    std::string _uriText;  // empty unless it differs from the URI's own text
    base::JsonSchema* _bodySchemaObj;
    json::Value* _body;
    json::Value* _status;
    json::Value* _result;
    json::Value* _query;
    json::Value* _headers;
    std::string _error;
    std::string _queryString;
    json::Value* _fastPathMessage;
    std::string _fastPathTopic;
    int32_t _httpStatus;
    bool _persistDB;
    int64_t _databaseId = 0;
};

}  // namespace tesk::driver
