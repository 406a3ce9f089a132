/*
 * Binds the members of the two client context records to their JSON keys. Each table is a
 * function-local static, built on the first call and returned by reference, so the reference stays
 * valid between calls and later calls cost no rebuilding.
 */
#include "runtime/client_context.h"

namespace runtime {

const common::json::FieldTable<ClientApplication>& ClientApplication::JsonFields() {
  using common::json::Field;
  static const common::json::FieldTable<ClientApplication> table{
      Field<&ClientApplication::InstallationID>("installation_id"),
      Field<&ClientApplication::AppTitle>("app_title"),
      Field<&ClientApplication::AppVersionCode>("app_version_code"),
      Field<&ClientApplication::AppPackageName>("app_package_name")};
  return table;
}

const common::json::FieldTable<RequestClientContext>& RequestClientContext::JsonFields() {
  using common::json::Field;
  static const common::json::FieldTable<RequestClientContext> table{
      Field<&RequestClientContext::Client>("Client"), Field<&RequestClientContext::Env>("env"),
      Field<&RequestClientContext::Custom>("custom")};
  return table;
}

}  // namespace runtime
