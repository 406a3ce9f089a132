/* floor.c: the cold floor of scripts/bench. The two HTTPS exchanges of one
 * rule invocation, done as directly as a small static C program with OpenSSL
 * alone can do them, in a fresh process: the names from /etc/hosts, the one
 * root each handshake needs looked up in the hashed folder /etc/ssl/certs,
 * both connections opened at once (the Config handshake runs on a thread of
 * its own while the storage exchange runs), both requests signed for real
 * (the object store's HMAC-SHA1 signature, Config's TC3-HMAC-SHA256), HTTP/1.1,
 * both replies read whole. The report is sent only after the storage reply.
 *
 *   floor   (no arguments: bench/cold_host.sh's host image and credentials)
 *
 * Exits 0 when both replies had status 200, 1 otherwise. Built by
 * scripts/bench as the package links the rule, static and position-independent
 * (cc -static-pie at the project's optimisation level, RULE_OPTIMISATION in
 * CMakeLists.txt, with -lssl -lcrypto -lpthread), so that both
 * pay the same start-up relocation of OpenSSL's tables (about 20,000 pointers,
 * some 100 pages written before main).
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define STORAGE_HOST "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com"
#define CONFIG_HOST "config.internal.tencentcloudapi.com"
#define SECRET_ID "AKIDEXAMPLE"
#define SECRET_KEY "emulator-secret-key"
#define TOKEN "emulator-session-token"

static SSL_CTX* context;

static void die(const char* what) {
  fprintf(stderr, "floor: %s\n", what);
  ERR_print_errors_fp(stderr);
  exit(1);
}

/* The first IPv4 address /etc/hosts gives `name`. */
static int resolve(const char* name, struct in_addr* address) {
  FILE* hosts = fopen("/etc/hosts", "r");
  char line[1024];
  int found = 0;
  if (hosts == NULL) return 0;
  while (!found && fgets(line, sizeof line, hosts) != NULL) {
    char* save = NULL;
    char* first = strtok_r(line, " \t\r\n", &save);
    if (first == NULL || first[0] == '#' || inet_pton(AF_INET, first, address) != 1) continue;
    for (char* word = strtok_r(NULL, " \t\r\n", &save); word != NULL && word[0] != '#';
         word = strtok_r(NULL, " \t\r\n", &save)) {
      if (strcmp(word, name) == 0) found = 1;
    }
  }
  fclose(hosts);
  return found;
}

static SSL* open_tls(const char* host) {
  struct sockaddr_in peer = {.sin_family = AF_INET, .sin_port = htons(443)};
  if (!resolve(host, &peer.sin_addr)) die("no address in /etc/hosts");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (fd < 0 || connect(fd, (struct sockaddr*)&peer, sizeof peer) != 0) die("cannot connect");
  SSL* tls = SSL_new(context);
  SSL_set_fd(tls, fd);
  SSL_set_tlsext_host_name(tls, host);
  SSL_set1_host(tls, host);
  if (SSL_connect(tls) != 1) die("TLS handshake failed");
  return tls;
}

/* Sends `request` and reads the reply whole (Content-Length or until close);
 * its status. */
static int exchange(SSL* tls, const char* request, size_t length) {
  static __thread char reply[64 * 1024];
  size_t got = 0;
  long body_length = -1;
  char* body = NULL;
  if (SSL_write(tls, request, (int)length) != (int)length) die("cannot send");
  for (;;) {
    int n = SSL_read(tls, reply + got, (int)(sizeof reply - 1 - got));
    if (n <= 0) break;
    got += (size_t)n;
    reply[got] = '\0';
    if (body == NULL && (body = strstr(reply, "\r\n\r\n")) != NULL) {
      body += 4;
      const char* field = strcasestr(reply, "\r\nContent-Length:");
      if (field != NULL && field < body) body_length = strtol(field + 17, NULL, 10);
    }
    if (body != NULL && body_length >= 0 && (size_t)(reply + got - body) >= (size_t)body_length)
      break;
  }
  if (got < 12) die("no reply");
  return atoi(reply + 9);
}

static void hex(const unsigned char* data, unsigned length, char* out) {
  for (unsigned i = 0; i < length; ++i) sprintf(out + 2 * i, "%02x", data[i]);
}

static void hmac_hex(const EVP_MD* md, const void* key, int key_length, const char* text,
                     char* out) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(md, key, key_length, (const unsigned char*)text, strlen(text), mac, &length);
  hex(mac, length, out);
}

static void digest_hex(const EVP_MD* md, const char* text, char* out) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(text, strlen(text), sum, &length, md, NULL);
  hex(sum, length, out);
}

/* The signed GET of the bucket's encryption configuration. */
static size_t storage_request(char* out, size_t size) {
  long now = (long)time(NULL);
  char key_time[64], sign_key[41], http_digest[41], to_sign[256], signature[41];
  snprintf(key_time, sizeof key_time, "%ld;%ld", now - 60, now + 3600);
  hmac_hex(EVP_sha1(), SECRET_KEY, (int)strlen(SECRET_KEY), key_time, sign_key);
  digest_hex(EVP_sha1(), "get\n/\nencryption=\nhost=" STORAGE_HOST "\n", http_digest);
  snprintf(to_sign, sizeof to_sign, "sha1\n%s\n%s\n", key_time, http_digest);
  hmac_hex(EVP_sha1(), sign_key, 40, to_sign, signature);
  return (size_t)snprintf(
      out, size,
      "GET /?encryption HTTP/1.1\r\nHost: " STORAGE_HOST
      "\r\nAuthorization: q-sign-algorithm=sha1"
      "&q-ak=" SECRET_ID
      "&q-sign-time=%s&q-key-time=%s&q-header-list=host"
      "&q-url-param-list=encryption&q-signature=%s\r\nx-cos-security-token: " TOKEN
      "\r\nAccept-Encoding: gzip\r\n\r\n",
      key_time, key_time, signature);
}

/* The signed PutEvaluations call reporting `decision`. */
static size_t config_request(const char* decision, char* out, size_t size) {
  long now = (long)time(NULL);
  char date[16], body[512], body_digest[65], canonical[1024], canonical_digest[65];
  char to_sign[512], signature[65];
  unsigned char key[EVP_MAX_MD_SIZE];
  unsigned key_length = 0;
  struct tm utc;
  time_t seconds = (time_t)now;
  gmtime_r(&seconds, &utc);
  strftime(date, sizeof date, "%Y-%m-%d", &utc);
  int body_length =
      snprintf(body, sizeof body,
               "{\"ResultToken\":\"token-floor\",\"Evaluations\":[{\"ComplianceResourceId\":"
               "\"examplebucket-1250000000\",\"ComplianceResourceType\":\"QCS::COS::Bucket\","
               "\"ComplianceRegion\":\"ap-guangzhou\",\"ComplianceType\":\"%s\",\"Annotation\":"
               "{\"Configuration\":\"\",\"DesiredValue\":\"\"}}]}",
               decision);
  digest_hex(EVP_sha256(), body, body_digest);
  snprintf(canonical, sizeof canonical,
           "POST\n/\n\ncontent-type:application/json\nhost:" CONFIG_HOST
           "\n\ncontent-type;host\n%s",
           body_digest);
  digest_hex(EVP_sha256(), canonical, canonical_digest);
  snprintf(to_sign, sizeof to_sign, "TC3-HMAC-SHA256\n%ld\n%s/config/tc3_request\n%s", now, date,
           canonical_digest);
  HMAC(EVP_sha256(), "TC3" SECRET_KEY, (int)strlen("TC3" SECRET_KEY), (unsigned char*)date,
       strlen(date), key, &key_length);
  HMAC(EVP_sha256(), key, (int)key_length, (const unsigned char*)"config", 6, key, &key_length);
  HMAC(EVP_sha256(), key, (int)key_length, (const unsigned char*)"tc3_request", 11, key,
       &key_length);
  hmac_hex(EVP_sha256(), key, (int)key_length, to_sign, signature);
  return (size_t)snprintf(
      out, size,
      "POST / HTTP/1.1\r\nHost: " CONFIG_HOST
      "\r\nContent-Type: application/json\r\n"
      "Authorization: TC3-HMAC-SHA256 Credential=" SECRET_ID
      "/%s/config/tc3_request, "
      "SignedHeaders=content-type;host, Signature=%s\r\nX-TC-Action: PutEvaluations\r\n"
      "X-TC-Timestamp: %ld\r\nX-TC-Version: 2022-08-02\r\nX-TC-Region: ap-guangzhou\r\n"
      "X-TC-Token: " TOKEN
      "\r\nX-TC-RequestClient: floor\r\nContent-Length: %d\r\n"
      "Accept-Encoding: gzip\r\n\r\n%s",
      date, signature, now, body_length, body);
}

static void* open_config(void* result) {
  *(SSL**)result = open_tls(CONFIG_HOST);
  return NULL;
}

int main(void) {
  context = SSL_CTX_new(TLS_client_method());
  if (context == NULL) die("no TLS context");
  SSL_CTX_set_security_level(context, 2);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NULL);
  SSL_CTX_set_alpn_protos(context, (const unsigned char*)"\x08http/1.1", 9);
  X509_STORE* roots = SSL_CTX_get_cert_store(context);
  if (X509_STORE_load_path(roots, "/etc/ssl/certs") != 1) die("no root folder");

  SSL* config = NULL;
  pthread_t opener;
  if (pthread_create(&opener, NULL, open_config, &config) != 0) die("no thread");
  SSL* storage = open_tls(STORAGE_HOST);
  static char request[4096];
  size_t length = storage_request(request, sizeof request);
  const char* decision = exchange(storage, request, length) == 200 ? "COMPLIANT" : "NON_COMPLIANT";
  pthread_join(opener, NULL);
  length = config_request(decision, request, sizeof request);
  int reported = exchange(config, request, length);
  return strcmp(decision, "COMPLIANT") == 0 && reported == 200 ? 0 : 1;
}
