// The connection to Config, opened while the storage query is in flight.
#ifndef RULE_REPORT_CONNECTION_H_
#define RULE_REPORT_CONNECTION_H_

namespace rule {

// Starts opening the connection that the report to Config will use (see
// CurlTransport::OpenAhead): the report's host is known before the decision,
// so its connection set-up overlaps the storage query. Sends nothing to
// Config; the report itself still goes out only after the decision. Does
// nothing when the connection is already open.
void OpenReportConnectionAhead();

}  // namespace rule

#endif  // RULE_REPORT_CONNECTION_H_
