#pragma once
// The mailing's own refusals, raised with their German text: a sender address the rule refuses,
// an attachment or picture that cannot be read or is too large, a mail larger than the server
// takes, a server name whose port is no number, a worker without a connection. They are
// failures the program knows (platform::EKnownError): where one leaves an action, the boundary
// tells it in German and the exception reporter never sees it. what() is the text itself, which
// the job's log lines show.
#include "platform/app/KnownError.h"

class EMailingError : public platform::EKnownError {
public:
    explicit EMailingError(const QString& message) : platform::EKnownError(message, QString(), message) {}
};
