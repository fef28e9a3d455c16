/*
 * Gives new outgoing and incoming messages their starting values: acknowledged service, no tag, no
 * pending request.
 */
#include "platform/LonStack/LtMsgOut.h"

#include "platform/LonStack/LtMsgIn.h"

LtMsgOut::LtMsgOut()
    : _service(LT_ACKD), _authenticated(false), _priority(false), _turnaround(false), _alternatePath(0),
      _backlog(0), _tag(nullptr) {}

LtMsgIn::LtMsgIn() : _service(LT_ACKD), _authenticated(false), _priority(false), _requestId(0) {}
