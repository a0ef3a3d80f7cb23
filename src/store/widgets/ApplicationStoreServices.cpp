/*
 * Completes the standard services for the running application: each news fetch goes through the
 * shared reset-status client.
 */
#include "store/widgets/ApplicationStoreServices.h"

#include "reset_news/widgets/ResetNewsService.h"

KavelinStoreServices ApplicationStoreServices::make()
{
    KavelinStoreServices services = KavelinStoreServices::standard();
    services.fetchNews = [](KavelinStoreServices::NewsCallback done) {
        KavelinStoreServices::fetchNewsFrom(ResetNewsService::client(), std::move(done));
    };
    return services;
}
