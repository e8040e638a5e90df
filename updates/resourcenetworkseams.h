#pragma once

#include <functional>

class QNetworkAccessManager;

namespace PetUpdates {

// What a download takes from its surroundings: the network manager each request makes for itself
// (called on the downloading thread; the request owns and deletes it) and the request's deadline.
// An empty factory means a plain QNetworkAccessManager; tests route the release address to a fake.
struct ResourceNetworkSeams
{
    std::function<QNetworkAccessManager *()> network;
    // The total deadline of one request, and the time it may make no progress.
    int deadlineMs = 30000;
};

} // namespace PetUpdates
