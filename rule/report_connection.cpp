/*
 * Builds the root URL of Config's endpoint and hands it to the curl transport, which prepares the
 * connection.
 */
#include "rule/report_connection.h"

#include <string>

#include "cloudapi/constants.h"
#include "common/http/curl/transport.h"

namespace rule {

void OpenReportConnectionAhead() {
  common::http::EnvironmentCurlTransport().Prepare(std::string("https://") +
                                                   cloudapi::kConfigEndpoint + "/");
}

}  // namespace rule
