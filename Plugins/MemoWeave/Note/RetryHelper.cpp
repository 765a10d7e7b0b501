#include "Plugins/MemoWeave/Note/RetryHelper.h"

namespace SyncService {

class RetryHelperPrivate {};

RetryHelper::RetryHelper() : d(std::make_unique<RetryHelperPrivate>()) {}

RetryHelper::~RetryHelper() = default;

void RetryHelper::Init() {}

void RetryHelper::RetryDownloadingResource(const char*) {}

void RetryHelper::RetryCancelResource(const char*) {}

void RetryHelper::UpdateVideoThumb() {}

void RetryHelper::Stop() {}

}  // namespace SyncService
