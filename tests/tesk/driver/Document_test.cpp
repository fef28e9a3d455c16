/*
 * Checks the behaviour shared by documents: what a commit sends, how status flags, system tags and
 * extensions change, how links survive an update, and how the authenticate command treats a
 * password. The central rule is that a document keeps an origin copy of what the platform is known
 * to hold, and a commit sends the differences from it. Tests therefore choose whether a document
 * starts with its origin set, act on it, commit, and compare the lines the fixture's router
 * recorded. Nearly identical situations are kept in tables, with a fresh fixture for each row.
 */
#include "tesk/driver/Document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "TestLog.h"
#include "tesk/base/Credentials.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/TDocument.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Service.h"
#include "tesk/schema/fragment/Cmd.h"

using tesk::base::Uri;
using tesk::driver::Command;
using tesk::driver::DocumentImpl;
using tesk::driver::Driver;
using tesk::driver::RestRequest;
using tesk::schema::fragment::Cmd;
using tesk::testing::DriverFixture;
using tesk::testing::json;
using tesk::testing::logOf;
using tesk::testing::object;
using tesk::testing::TestDocument;
using Lines = std::vector<std::string>;

namespace {

// The document as it is put in, in short form. kDocJson is the same document as it is written out,
// where the empty tag, status and link maps and the empty lastUpdate appear too.
const char* kDoc = R"({"meta":{"id":12,"type":"/~/type/x","label":"one"}})";
const char* kDocJson = R"({"meta":{"id":12,"type":"/~/type/x","label":"one","tag":{},"status":{},"link":{},)"
                       R"("lastUpdate":""}})";
// The meta block alone, after the label was changed to "two"; it is the body of a PUT to the meta
// URL.
const char* kMetaTwo = R"({"id":12,"type":"/~/type/x","label":"two","tag":{},"status":{},"link":{},)"
                       R"("lastUpdate":""})";

// A null body leaves the request without one, as in a DELETE. Any other body is parsed as JSON
// first, so a text has to carry its own quotes.
std::unique_ptr<RestRequest> request(RestRequest::Method method, const std::string& url, const char* body) {
    std::unique_ptr<RestRequest> r(new RestRequest());
    r->setMethod(method);
    r->setUri(Uri(url));
    if (body != nullptr) r->setBody(json(body));
    return r;
}

// ---- commit ----------------------------------------------------------------------------

TEST(DocumentCommit, WhatEachCommitSends) {
    // One action followed by one commit, with the lines that commit must send.
    struct Step {
        std::function<void(TestDocument&, DriverFixture&)> act;
        Lines expected;
    };
    // resetOrigin decides the starting point. True means the platform is taken to hold the
    // document already, so nothing is due; false means it was never sent, so the first commit
    // sends it whole. In the second case that gives a PUT of "/~/12", then for the new label a PUT
    // of "/~/12/meta", and finally nothing, since a mark without a difference is no reason to
    // send.
    const struct {
        const char* name;
        Driver::DriverInterfaceMode mode;
        bool resetOrigin;
        std::vector<Step> steps;
    } cases[] = {
        {"a document created from the platform sends nothing", Driver::DIM_Default, true,
         {{[](TestDocument&, DriverFixture&) {}, {}}}},
        {"never sent: one whole PUT, then only the differences, then nothing",
         Driver::DIM_Default,
         false,
         {{[](TestDocument&, DriverFixture&) {}, {std::string("PUT /~/12 ") + kDocJson}},
          {[](TestDocument& d, DriverFixture&) { d.getMetaChangeable()->setLabel("two"); },
           {std::string("PUT /~/12/meta ") + kMetaTwo}},
          {[](TestDocument& d, DriverFixture&) { d.setCfgChanged(true); }, {}}}},
        {"sendPost sends the whole document once", Driver::DIM_Default, true,
         {{[](TestDocument& d, DriverFixture&) { d.setSendPost(true); }, {std::string("PUT /~/12 ") + kDocJson}},
          {[](TestDocument& d, DriverFixture&) { d.setCfgChanged(true); }, {}}}},
        {"a change marked but equal to the origin sends nothing", Driver::DIM_Default, true,
         {{[](TestDocument& d, DriverFixture&) { d.getMetaChangeable()->setLabel("one"); }, {}}}},
        {"extension added, changed and removed",
         Driver::DIM_Default,
         true,
         {{[](TestDocument& d, DriverFixture&) { (*d.ensureExtensionObj())["a"] = "1"; },
           {R"(PUT /~/12/extension {"a":"1"})"}},
          {[](TestDocument& d, DriverFixture&) { (*d.getExtensionObjChangeable())["a"] = "2"; },
           {R"(PUT /~/12/extension {"a":"2"})"}},
          {[](TestDocument& d, DriverFixture&) { d.getCfgChangeable()->clearExtension(); },
           {"DELETE /~/12/extension"}}}},
        {"mode 1 before init: nothing, and the origin counts as sent",
         Driver::DIM_Oribel,
         false,
         {{[](TestDocument&, DriverFixture&) {}, {}},
          {[](TestDocument& d, DriverFixture& f) {
               // The first commit, made before initialisation, sent nothing but still brought the
               // origin up to date. That is why the whole document does not follow here, even
               // though it was never transmitted.
               f.setInitialized();
               d.setCfgChanged(true);
           },
           {}}}},
        {"mode 1 whole document after init: only the meta block", Driver::DIM_Oribel, false,
         {{[](TestDocument&, DriverFixture& f) { f.setInitialized(); },
           {R"(PUT /~/12/meta {"id":12,"type":"/~/type/x","label":"one","tag":{},"status":{},"link":{},)"
            R"("lastUpdate":""})"}}}},
        {"mode 1 change: the meta block, never the extension",
         Driver::DIM_Oribel,
         true,
         {{[](TestDocument& d, DriverFixture& f) {
               // In mode 1 the extension is left out, so this change produces no request although
               // the driver is initialised. The label change in the next step sends the meta block
               // alone.
               f.setInitialized();
               (*d.ensureExtensionObj())["a"] = "1";
           },
           {}},
          {[](TestDocument& d, DriverFixture&) { d.getMetaChangeable()->setLabel("two"); },
           {std::string("PUT /~/12/meta ") + kMetaTwo}}}},
        {"a meta change from the platform recorded in the origin is not echoed", Driver::DIM_Default, true,
         {{[](TestDocument& d, DriverFixture&) {
               // Recording the change in the origin is what keeps it from being sent: without the
               // second call the commit would find a new label and put the meta block.
               d.getMetaChangeable()->setLabel("two");
               d.getImpl().applyMetaChangesToOrigin();
           },
           {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f(c.mode);
        TestDocument& d = f.addDocument(kDoc, c.resetOrigin);
        // The steps of a case share one document, so each commit is compared against the origin
        // the previous one left behind.
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            f.router.clear();
            c.steps[i].act(d, f);
            d.commit();
            EXPECT_EQ(f.router.lines(), c.steps[i].expected);
            // A commit clears the mark even if it had nothing to send.
            EXPECT_FALSE(d.getCfgChanged());
        }
    }
}

TEST(DocumentCommit, RequestsCarryStatus200PersistAndTheRoutersTimeout) {
    DriverFixture f;
    // The origin is not set, so the commit is certain to send one request whose parameters can be
    // examined.
    TestDocument& d = f.addDocument(kDoc, false);
    d.commit();
    ASSERT_EQ(f.router.sent.size(), 1u);
    EXPECT_EQ(f.router.sent[0].status, 200);
    EXPECT_TRUE(f.router.sent[0].persist);
    EXPECT_EQ(f.router.lastTimeout, 10000);
    EXPECT_EQ(f.router.lastPrio, tesk::base::MessageQueue::normal);
}

TEST(DocumentCommit, WithoutConfigurationNothingNotEvenCommands) {
    DriverFixture f;
    TestDocument& d = f.addDocument(kDoc, true);
    // Creates an entry in the command table, which gives the commit something beyond the
    // configuration that it might send.
    tesk::driver::CmdTableWrapper commands(&d.getCommandTable());
    (void)commands["x"];
    // With the configuration gone the commit has to stop before the commands. The getters stay
    // usable and fall back to -1 and an empty type.
    d.setCfg(nullptr, true);
    d.commit();
    EXPECT_TRUE(f.router.sent.empty());
    EXPECT_EQ(d.getId(), -1);
    EXPECT_EQ(d.getType(), "");
}

TEST(DocumentCommit, RefusedSendIsLoggedAsWarning) {
    DriverFixture f;
    TestDocument& d = f.addDocument(kDoc, true);
    f.router.refuse = true;
    // The label change gives the commit a request for the router to refuse. The refusal shows up
    // as a warning with method and URL; it does not reach the caller as an exception.
    const std::string log = logOf(tesk::base::Logger::WARN, [&] {
        d.getMetaChangeable()->setLabel("two");
        d.commit();
    });
    EXPECT_NE(log.find("[DocumentImpl::sendRequest] router refused PUT /~/12/meta"), std::string::npos) << log;
}

// A pending answer is sent even though the meta block equals the origin. Persist is off when just
// a GET asked for it; if a PUT is waiting as well, the PUT decides and persist stays on, because
// its change has to be kept.
TEST(DocumentCommit, MetaRequestedInMode1IsAnsweredWithPersistOffOnlyForAGet) {
    const struct {
        const char* name;
        bool getRequested, putResponse, initialized;
        int sends;
        bool persist;
    } cases[] = {
        {"GET of the meta", true, false, true, 1, false},
        {"PUT of the meta", false, true, true, 1, true},
        {"GET while a PUT waits", true, true, true, 1, true},
        {"before init the pending answer is dropped", false, true, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f(Driver::DIM_Oribel);
        TestDocument& d = f.addDocument(kDoc, true);
        if (c.initialized) f.setInitialized();
        d.setGetRequested(c.getRequested);
        d.setPutResponse(c.putResponse);
        // Marks the document changed without altering it, so that any request recorded afterwards
        // is due to the pending answer.
        d.setCfgChanged(true);
        d.commit();
        ASSERT_EQ(static_cast<int>(f.router.sent.size()), c.sends);
        // Without a recorded request there is no first entry to look at, so the persist column has
        // no effect in the last case.
        if (c.sends == 1) {
            EXPECT_EQ(f.router.sent[0].url, "/~/12/meta");
            EXPECT_EQ(f.router.sent[0].persist, c.persist);
        }
        // The waiting PUT is ticked off even when nothing could be sent; otherwise it would be
        // answered later, after initialisation.
        EXPECT_FALSE(d.getPutResponse());
    }
}

// ---- status flags ----------------------------------------------------------------------

TEST(DocumentStatus, UpdatesSendTheFlagAtOnceAndTheCommitNothingMore) {
    // Status flags do not wait for the commit: the request goes out within the call. The number of
    // change notifications is checked as well, because a call that changes nothing must neither
    // send nor notify.
    const struct {
        const char* name;
        Driver::DriverInterfaceMode mode;
        std::function<void(TestDocument&)> act;
        Lines expected;
        int statusChanges;
    } cases[] = {
        {"set a new flag", Driver::DIM_Default, [](TestDocument& d) { d.updateStatus("alarm", true); },
         {"PUT /~/12/meta/status/alarm true"}, 1},
        {"set the same flag twice", Driver::DIM_Default,
         [](TestDocument& d) {
             // The second call finds the flag already set, so one request and one notification
             // remain.
             d.updateStatus("alarm", true);
             d.updateStatus("alarm", true);
         },
         {"PUT /~/12/meta/status/alarm true"}, 1},
        {"delete a present flag", Driver::DIM_Default,
         [](TestDocument& d) {
             d.updateStatus("alarm", true);
             d.updateStatus("alarm", false);
         },
         {"PUT /~/12/meta/status/alarm true", "DELETE /~/12/meta/status/alarm"}, 2},
        {"delete an absent flag", Driver::DIM_Default, [](TestDocument& d) { d.updateStatus("alarm", false); }, {},
         0},
        {"an empty name", Driver::DIM_Default, [](TestDocument& d) { d.updateStatus("", true); }, {}, 0},
        {"a flag present with false is sent as false", Driver::DIM_Default,
         [](TestDocument& d) {
             // Writes into the map directly, past updateStatus, to get a flag that exists with the
             // value false. propagateStatus sends whatever the map holds for the name: false here,
             // and a DELETE for a name that is missing.
             d.getMetaChangeable()->getStatus()["off"] = false;
             d.propagateStatus("off");
         },
         {"PUT /~/12/meta/status/off false"}, 1},
        {"a flag removed from the configuration is deleted", Driver::DIM_Default,
         [](TestDocument& d) { d.propagateStatus("gone"); }, {"DELETE /~/12/meta/status/gone"}, 1},
        {"mode 1 sends the whole map on set", Driver::DIM_Oribel,
         [](TestDocument& d) { d.updateStatus("alarm", true); }, {R"(PUT /~/12/meta/status {"alarm":true})"}, 1},
        {"mode 1 sends the whole map on delete", Driver::DIM_Oribel,
         [](TestDocument& d) {
             // Three calls give three whole maps: a, then a and b, then b alone. Removing a flag
             // in this mode is a PUT of the remaining map, not a DELETE.
             d.updateStatus("a", true);
             d.updateStatus("b", true);
             d.updateStatus("a", false);
         },
         {R"(PUT /~/12/meta/status {"a":true})", R"(PUT /~/12/meta/status {"a":true,"b":true})",
          R"(PUT /~/12/meta/status {"b":true})"},
         3},
        {"maintenance", Driver::DIM_Default, [](TestDocument& d) { d.setMaintenanceStatus(true); },
         {"PUT /~/12/meta/status/maintenance true"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f(c.mode);
        TestDocument& d = f.addDocument(kDoc, true);
        c.act(d);
        EXPECT_EQ(f.router.lines(), c.expected);
        EXPECT_EQ(d.statusChanges, c.statusChanges);
        f.router.clear();
        // The flags sent at once are recorded in the origin too, so the commit must not send them
        // a second time within the meta block.
        d.commit();
        EXPECT_EQ(f.router.lines(), Lines{});
    }
}

TEST(DocumentStatus, MaintenanceFlagFollowsTheStatus) {
    DriverFixture f;
    TestDocument& d = f.addDocument(kDoc, true);
    // The query and the flag in the status map have to agree. Clearing removes the entry rather
    // than storing false, so the map is empty at the end.
    EXPECT_FALSE(d.hasMaintenanceStatus());
    d.setMaintenanceStatus(true);
    EXPECT_TRUE(d.hasMaintenanceStatus());
    EXPECT_TRUE(d.getMeta()->getStatus().find("maintenance") != d.getMeta()->getStatus().end());
    d.setMaintenanceStatus(false);
    EXPECT_FALSE(d.hasMaintenanceStatus());
    EXPECT_TRUE(d.getMeta()->getStatus().empty());
}

// ---- system tags -----------------------------------------------------------------------

TEST(DocumentSysTags, SetAndRemoveReportAChangeOnlyWhenThereIsOne) {
    DriverFixture f;
    TestDocument& d = f.addDocument(kDoc, true);
    EXPECT_FALSE(d.hasSysTag("noChannel"));
    // System tags live one level down, under "sys" in the tag map, which is created with the first
    // of them.
    EXPECT_TRUE(d.setSysTag("noChannel", true));
    EXPECT_TRUE(d.hasSysTag("noChannel"));
    EXPECT_EQ(d.getMeta()->getTag().stringify(), R"({"sys":{"noChannel":true}})");

    // Clears the changed mark, so that the check after the next call shows that this call set it
    // again.
    d.commit();
    EXPECT_FALSE(d.setSysTag("noChannel", true));
    EXPECT_TRUE(d.getCfgChanged()) << "the member form marks the configuration changed in any case";
    EXPECT_EQ(d.getMeta()->getTag().stringify(), R"({"sys":{"noChannel":true}})");

    // The result tells whether the tag set was altered: true for the first removal, false for the
    // second, which finds nothing to remove.
    EXPECT_TRUE(d.setSysTag("noChannel", false));
    EXPECT_FALSE(d.hasSysTag("noChannel"));
    EXPECT_FALSE(d.setSysTag("noChannel", false));
    EXPECT_FALSE(d.setSysTag("", true)) << "an empty tag name is refused, not thrown";

    // The static forms take the meta block as a pointer and answer false for null, so callers
    // without a configuration need no check of their own.
    EXPECT_FALSE(TestDocument::hasSysTag(nullptr, "x"));
    EXPECT_FALSE(TestDocument::setSysTag(nullptr, "x", true));
}

// ---- extension fragments ---------------------------------------------------------------

TEST(DocumentExtension, FragmentRequestsChangeTheConfigurationAndAreNotEchoed) {
    // The requests go straight to the extension handlers. An extension value ends up as text, so
    // the number 5 becomes "5". A whole extension that cannot be read, here one with a null
    // member, leaves the document without any extension instead of with the old one.
    const struct {
        const char* name;
        const char* cfg;
        RestRequest::Method method;
        const char* url;
        const char* body;
        const char* extension;  // null: none
    } cases[] = {
        {"PUT below a missing extension creates it", kDoc, RestRequest::PUT, "/~/12/extension/a", R"("x")",
         R"({"a":"x"})"},
        {"PUT below keeps the other members", R"({"meta":{"id":12},"extension":{"b":"y"}})", RestRequest::PUT,
         "/~/12/extension/a", R"("x")", R"({"b":"y","a":"x"})"},
        {"PUT of a number stores its text", kDoc, RestRequest::PUT, "/~/12/extension/a", "5", R"({"a":"5"})"},
        {"PUT of the whole extension replaces it", R"({"meta":{"id":12},"extension":{"b":"y"}})",
         RestRequest::PUT, "/~/12/extension", R"({"a":"x"})", R"({"a":"x"})"},
        {"an unreadable whole extension removes it", R"({"meta":{"id":12},"extension":{"b":"y"}})",
         RestRequest::PUT, "/~/12/extension", R"({"a":null})", nullptr},
        {"DELETE of one member", R"({"meta":{"id":12},"extension":{"a":"x","b":"y"}})", RestRequest::DELETE,
         "/~/12/extension/a", nullptr, R"({"b":"y"})"},
        {"DELETE of the whole extension", R"({"meta":{"id":12},"extension":{"a":"x"}})", RestRequest::DELETE,
         "/~/12/extension", nullptr, nullptr},
        {"DELETE without extension does nothing", kDoc, RestRequest::DELETE, "/~/12/extension", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        TestDocument& d = f.addDocument(c.cfg, true);
        auto r = request(c.method, c.url, c.body);
        if (c.method == RestRequest::PUT)
            d.getImpl().putExtensionFragment(*r);
        else
            d.getImpl().deleteExtensionFragment(*r);
        // Null in the table means the extension object itself has to be gone, which is different
        // from an empty one.
        if (c.extension == nullptr) {
            EXPECT_EQ(d.getExtensionObj(), nullptr);
        } else {
            ASSERT_NE(d.getExtensionObj(), nullptr);
            EXPECT_EQ(d.getExtensionObj()->stringify(), c.extension);
        }
        // The handlers also update the origin. Otherwise this commit would send the platform's own
        // change back to it.
        d.commit();
        EXPECT_EQ(f.router.lines(), Lines{});
    }
}

TEST(DocumentExtension, ApplyRestRequestRefusesWhatItCannotPlace) {
    // The prefix is the member name the URL must contain after the document's number. A PUT
    // elsewhere throws, whereas a DELETE elsewhere is ignored, since there is nothing to remove. A
    // GET is refused because it is no change.
    const struct {
        const char* name;
        RestRequest::Method method;
        const char* url;
        const char* error;  // null: applied
        const char* result;
    } cases[] = {
        {"PUT outside the prefix", RestRequest::PUT, "/~/12/meta/x", "Unexpected URI", R"({"a":"1"})"},
        {"GET is no change", RestRequest::GET, "/~/12/extension/a", "Doc not accepted by driver", R"({"a":"1"})"},
        {"DELETE outside the prefix changes nothing", RestRequest::DELETE, "/~/12/meta/a", nullptr, R"({"a":"1"})"},
        {"DELETE of a missing member changes nothing", RestRequest::DELETE, "/~/12/extension/zz", nullptr,
         R"({"a":"1"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tesk::schema::Object::Extension target;
        // One known member, so that an unwanted write or removal shows up in the result text.
        target["a"] = "1";
        auto r = request(c.method, c.url, R"("v")");
        // Stays empty if nothing is thrown, which makes success and refusal comparable in one
        // line.
        std::string thrown;
        try {
            DocumentImpl::applyRestRequest(target, "extension", *r);
        } catch (const std::string& text) {
            thrown = text;
        }
        EXPECT_EQ(thrown, c.error ? c.error : "");
        EXPECT_EQ(target.stringify(), c.result);
    }
}

// ---- update, links, changes ------------------------------------------------------------

TEST(DocumentUpdate, UnresolvableLinksKeepTheirPreviousValue) {
    // A changed link is accepted if its target is known, either as a document of this driver or as
    // a cached related object. Otherwise "/~/99" falls back to the earlier "/~/5", so the document
    // does not lose a working link to one that leads nowhere.
    const struct {
        const char* name;
        const char* newUrl;
        bool knownId, cached;
        const char* expected;
    } cases[] = {
        {"unknown and not cached: reverts", "/~/99", false, false, "/~/5"},
        {"a document of the driver: kept", "/~/99", true, false, "/~/99"},
        {"a cached related object: kept", "/~/99", false, true, "/~/99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        TestDocument& d = f.addDocument(R"({"meta":{"id":12,"link":{"channel":"/~/5"}}})", true);
        // Registers the id with the driver's type table; no document with that id is created.
        if (c.knownId) f.driver->getImpl()->addDocType("99", tesk::driver::DT_Channel);
        std::unique_ptr<tesk::schema::Object> cachedObject(object(R"({"meta":{"id":99}})"));
        if (c.cached) f.driver->getRelatedObjectTable()->updateCache(c.newUrl, cachedObject.get());
        // The previous links have to be remembered before the configuration is altered, because
        // afterUpdate restores from them.
        d.beforeUpdate();
        d.getMetaChangeable()->getLink()["channel"] = c.newUrl;
        // The host link did not exist before. It cannot be resolved either, but there is no
        // earlier value to return to, so it stays.
        d.getMetaChangeable()->getLink()["host"] = "/~/77";
        d.afterUpdate();
        std::string channel, host;
        EXPECT_TRUE(d.getLink("channel", channel));
        EXPECT_EQ(channel, c.expected);
        EXPECT_TRUE(d.getLink("host", host));
        EXPECT_EQ(host, "/~/77") << "a new link without previous value is kept";
    }
}

TEST(DocumentUpdate, HasChangedComparesTheStrippedSnapshot) {
    DriverFixture f;
    TestDocument& d = f.addDocument(kDoc, true);
    // The comparison needs the snapshot beforeUpdate takes. Without one the answer is false, not
    // an error.
    EXPECT_FALSE(d.hasChanged()) << "outside an update";
    d.beforeUpdate();
    EXPECT_FALSE(d.hasChanged());
    d.getMetaChangeable()->setLabel("two");
    EXPECT_TRUE(d.hasChanged());
    // Makes the test document leave the label out of the comparison. The label still differs, yet
    // the change no longer counts.
    d.ignoreLabel = true;
    EXPECT_FALSE(d.hasChanged());
    d.afterUpdate();
    EXPECT_FALSE(d.hasChanged()) << "the snapshot is gone after the update";
}

TEST(DocumentUpdate, RelatedObjectSubscriptionsFollowTheLinks) {
    DriverFixture f;
    tesk::driver::RelatedObjectTable& table = *f.driver->getRelatedObjectTable();
    std::unique_ptr<tesk::schema::Object> host(object(R"({"meta":{"id":7}})"));
    // The host is cached before the document exists, the channel is not. That difference decides
    // which of the two links is reported during creation.
    table.updateCache("/~/7", host.get());

    TestDocument& d = f.addDocument(R"({"meta":{"id":12,"link":{"host":"/~/7","channel":"/~/5"}}})", true);
    d.afterCreate();
    EXPECT_EQ(d.relatedUpdates, Lines{"meta/link/host"}) << "a cached object is reported at once";
    // Both links are subscribed, including the one with no cached object, whose update may come
    // later.
    EXPECT_EQ(table.getSubscriptions().size(), 2u);

    d.beforeUpdate();
    // Dropping the link during an update has to end its subscription too, or the document would go
    // on hearing about an object it no longer names.
    d.getMetaChangeable()->getLink().erase("channel");
    d.afterUpdate();
    ASSERT_EQ(table.getSubscriptions().size(), 1u);
    EXPECT_EQ(table.getSubscriptions().begin()->second, "/~/7");

    // Destroys the document, so the reference d must not be used from here on.
    f.documents.clear();
    EXPECT_TRUE(table.getSubscriptions().empty()) << "a destroyed document drops its subscriptions";
    EXPECT_EQ(table.getCache().count("/~/7"), 1u) << "the cache stays";
}

TEST(DocumentUpdate, ALinkedServiceAddsItsHost) {
    DriverFixture f;
    tesk::driver::RelatedObjectTable& table = *f.driver->getRelatedObjectTable();
    tesk::schema::Service service;
    tesk::base::JsonParsingStack stack;
    // The parser's own error text is added to the failure, which otherwise would not tell which
    // member was rejected.
    ASSERT_TRUE(service.fromJson(json(R"({"meta":{"id":8,"host":"/~/9"}})"), stack)) << stack.getErrorString();
    table.updateCache("/~/8", &service);
    TestDocument& d = f.addDocument(R"({"meta":{"id":12,"link":{"svc":"/~/8"}}})", true);
    TestDocument::LinkMap links;
    d.getRelatedObjects(links);
    // The service itself is related through the link, and its host through the service. The second
    // key extends the first by the path inside the service, so the two cannot collide.
    EXPECT_EQ(links, (TestDocument::LinkMap{{"meta/link/svc", "/~/8"}, {"meta/link/svc/meta/host", "/~/9"}}));
}

TEST(DocumentDelete, BeforeDeleteForgetsTheDocumentType) {
    DriverFixture f;
    TestDocument& d = f.addDocument(kDoc, true);
    // Registers the type by hand, so there is an entry for beforeDelete to remove.
    f.driver->getImpl()->addDocType("12", tesk::driver::DT_Network);
    d.beforeDelete();
    EXPECT_EQ(f.driver->getImpl()->getDocType("12"), tesk::driver::DT_invalid);
}

// ---- "authenticate" --------------------------------------------------------------------

TEST(DocumentAuthenticate, CredentialsAreStoredOrLentAndThePasswordNeverGoesBack) {
    // Persistent credentials are stored, others are merely passed on to onAuthenticate as
    // user/password/clientName. Both the boolean true and the text "true" count as persistent; the
    // text "yes" does not. Arguments that are not text are read as empty, which gives "//". A
    // persistent request with neither user nor password removes what is stored.
    const struct {
        const char* name;
        const char* args;
        bool stored;
        const char* authenticated;  // null: onAuthenticate not called
        int updates, deletes;
    } cases[] = {
        {"persistent", R"({"user":"u","password":"secret","clientName":"c","persistent":true})", true, nullptr, 1,
         0},
        {"persistent as the text true", R"({"user":"u","password":"secret","persistent":"true"})", true, nullptr, 1,
         0},
        {"not persistent", R"({"user":"u","password":"secret","persistent":false})", false, "u/secret/", 0, 0},
        {"persistent given as another text", R"({"user":"u","password":"secret","persistent":"yes"})", false,
         "u/secret/", 0, 0},
        {"non-text arguments are not taken", R"({"user":5,"password":["secret"]})", false, "//", 0, 0},
        {"persistent without user and password deletes", R"({"persistent":true,"clientName":"c"})", false, nullptr,
         0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        TestDocument& d = f.addDocument(kDoc, true);
        // An earlier login makes three results distinguishable: replaced by "u", left as "old", or
        // removed.
        d.getImpl().setCredentials(tesk::base::Credentials("old", "oldpw"));
        Command command;
        command.setName("authenticate");
        command.setMasterDoc(&d);
        auto* cmd = new Cmd();
        tesk::base::JsonParsingStack stack;
        ASSERT_TRUE(cmd->getArg().fromJson(json(c.args), stack));
        command.setCmd(cmd);

        // Captured at trace level, so the search for the password below covers the detailed output
        // as well.
        const std::string log = logOf(tesk::base::Logger::TRACE2, [&] { d.afterServiceCommand(command); });

        if (c.stored) {
            ASSERT_NE(d.getCredentials(), nullptr);
            EXPECT_EQ(d.getCredentials()->getUser(), "u");
            EXPECT_EQ(d.getCredentials()->getPassword(), "secret");
        } else if (c.deletes > 0) {
            EXPECT_EQ(d.getCredentials(), nullptr);
        } else {
            ASSERT_NE(d.getCredentials(), nullptr) << "a lent login leaves what was stored";
            EXPECT_EQ(d.getCredentials()->getUser(), "old");
        }
        EXPECT_EQ(d.authenticated, c.authenticated ? Lines{c.authenticated} : Lines{});
        EXPECT_EQ(d.credentialsUpdates, c.updates);
        EXPECT_EQ(d.credentialsDeletes, c.deletes);

        // The command is answered at once with one PUT on its own URL, whichever way the
        // credentials were used.
        ASSERT_EQ(f.router.sent.size(), 1u);
        const tesk::testing::Sent& answer = f.router.sent[0];
        EXPECT_EQ(answer.method, "PUT");
        EXPECT_EQ(answer.url, "/~/cmd/12/service/authenticate");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(json(answer.body)["processingState"].asString(), "done");
        // The argument has to be removed from the command before it is written back, as the answer
        // repeats the remaining arguments.
        EXPECT_FALSE(json(answer.body)["arg"].hasProperty("password")) << answer.body;
        // The password is searched for as plain text in the answer, the log and the configuration,
        // so it would also be found under an unexpected member.
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << answer.body;
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
        EXPECT_EQ(d.getCfg()->stringify().find("secret"), std::string::npos);
    }
}

TEST(DocumentAuthenticate, ADeviceKeepsUserAndClientNameButOnlyThatAPasswordWasGiven) {
    // A document with the device schema, whose meta block has a credentials member of its own.
    struct DeviceDoc : tesk::driver::TDocument<tesk::schema::Device> {
        void keysUpdated() override {}
    };
    auto authenticate = [](tesk::driver::Document& d, const char* args) {
        Command command;
        command.setName("authenticate");
        command.setMasterDoc(&d);
        auto* cmd = new Cmd();
        tesk::base::JsonParsingStack stack;
        EXPECT_TRUE(cmd->getArg().fromJson(json(args), stack));
        command.setCmd(cmd);
        d.afterServiceCommand(command);
    };
    DriverFixture f;
    DeviceDoc d;
    d.setDriver(f.driver.get());
    d.setUri(Uri("/~/12"));
    auto* cfg = new tesk::schema::Device();
    cfg->getMeta().setId(12);
    // The origin is set together with the configuration, so the later commit sends what the
    // authenticate command changed and nothing else.
    d.setCfg(cfg, true);

    authenticate(d, R"({"user":"u","password":"secret","clientName":"c","persistent":true})");
    ASSERT_NE(d.getCfg()->getMeta().getCredentials(), nullptr);
    EXPECT_EQ(d.getCfg()->getMeta().getCredentials()->getUser(), "u");
    EXPECT_EQ(d.getCfg()->getMeta().getCredentials()->getClientName(), "c");
    // In the configuration the password is a yes-or-no value. The text itself is kept in the
    // document's credentials, which are not part of what a commit sends.
    EXPECT_TRUE(d.getCfg()->getMeta().getCredentials()->getPassword());
    EXPECT_EQ(d.getCredentials()->getPassword(), "secret");
    f.router.clear();
    // The new user and client name differ from the origin, so the meta block is due; its body must
    // not contain the password.
    d.commit();
    ASSERT_EQ(f.router.sent.size(), 1u) << "the changed meta block goes out";
    EXPECT_EQ(f.router.sent[0].url, "/~/12/meta");
    EXPECT_EQ(f.router.sent[0].body.find("secret"), std::string::npos) << f.router.sent[0].body;

    // A login without a password replaces the earlier one, and the marker has to go back to false
    // rather than keep the old state.
    authenticate(d, R"({"user":"v","persistent":"true"})");
    EXPECT_FALSE(d.getCfg()->getMeta().getCredentials()->getPassword());

    // With neither user nor password both places are cleared, the meta block and the stored login.
    authenticate(d, R"({"persistent":true})");
    EXPECT_EQ(d.getCfg()->getMeta().getCredentials(), nullptr);
    EXPECT_EQ(d.getCredentials(), nullptr);
}

TEST(DocumentAuthenticate, OtherServiceCommandsGoToTheDocument) {
    struct Doc : TestDocument {
        // Records the name, which shows that the command was passed on to the document's own
        // handler.
        void onServiceCommand(Command& command) override { seen.push_back(command.getName()); }
        Lines seen;
    };
    DriverFixture f;
    Doc d;
    d.setDriver(f.driver.get());
    d.setUri(Uri("/~/12"));
    d.setCfg(object(kDoc), true);
    Command command;
    // The capital letter makes this a different command, because names are compared with regard to
    // case. The document then handles it itself, and no automatic answer is sent.
    command.setName("Authenticate");
    command.setCmd(new Cmd());
    d.afterServiceCommand(command);
    EXPECT_EQ(d.seen, Lines{"Authenticate"});
    EXPECT_TRUE(f.router.sent.empty());
}

}  // namespace
