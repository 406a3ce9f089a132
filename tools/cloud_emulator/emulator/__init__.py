"""Local stand-in for the object store, the Config API and the key service.

The modules here are small and independent so that the signature checks can be
tested without starting a server:

  certs          throwaway root CA and per-host leaf certificates (openssl CLI)
  http1          HTTP/1.1 request reading and reply writing on one connection
  http2          HTTP/2 on one connection (python3-h2), into the same requests
  cos_signature  server-side check of the object store's request signature
  tc3_signature  server-side check of the TC3-HMAC-SHA256 API signature
  object_store   the emulated bucket-encryption query and the request that
                 sets a bucket's default encryption
  bucket_redirects  the bucket states that send the client to another
                 bucket's host
  cloud_api      what the cloud API hosts share: the checks of a call and
                 how it fails
  reply_modes    the shapes of an API host's replies for fault tests
  config_api     the emulated Config API (PutEvaluations) and its recorder
  kms_keys       the key service's keys and the specs that give them
  kms_api        the emulated key service (DescribeKey)
  client_hello   the server name of a ClientHello, peeked at before the
                 handshake
  proxy          how clients get in: the CONNECT proxy that terminates TLS for
                 the emulated hosts, or a TLS listener that picks them by SNI
  journal        the shared log, counters and summary
"""
