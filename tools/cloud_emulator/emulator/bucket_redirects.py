"""Bucket states that send the client to another bucket's host.

  redirect-to:BUCKET         every GET and PUT of /?encryption answers 307
  put-redirect-CODE:BUCKET   (CODE 301, 302, 303, 307 or 308) the query
                             answers as "unencrypted" does (404
                             NoSuchEncryptionConfiguration); the PUT answers
                             CODE and stores nothing
  readback-redirect:BUCKET   "unencrypted" until a PUT is stored; from then
                             on every GET answers 307

The Location of each redirect is the same path and query on BUCKET's host,
in the region of the host that was asked, over https (redirect_location).
Every bucket host is served by the same emulator, so a client that follows
the redirect reaches BUCKET's own state there.

A readback-redirect bucket whose PUT was stored is in the state
"readback-redirected:BUCKET" (stored_state), which only the store itself
sets: it cannot be given on the command line.
"""

import collections
import re

# A bucket name as the store's host names hold it.
BUCKET_NAME = re.compile(r"^[a-z0-9][a-z0-9-]{0,62}$")

PUT_REDIRECT_CODES = (301, 302, 303, 307, 308)

REDIRECT_TO = "redirect-to"
PUT_REDIRECT = "put-redirect"
READBACK_REDIRECT = "readback-redirect"
READBACK_REDIRECTED = "readback-redirected"

# How the states are written, for usage texts.
PATTERNS = ("redirect-to:BUCKET", "put-redirect-CODE:BUCKET",
            "readback-redirect:BUCKET")


class Redirect(collections.namedtuple("Redirect", "kind status target")):
    """A redirecting state: its kind (one of the names above), the status
    its redirects answer and the bucket they send the client to."""

    def sends(self, method):
        """Whether a request with `method` is answered with the redirect."""
        if self.kind == REDIRECT_TO:
            return method in ("GET", "PUT")
        if self.kind == PUT_REDIRECT:
            return method == "PUT"
        return self.kind == READBACK_REDIRECTED and method == "GET"

    @property
    def label(self):
        """How the log and the summary name the redirect's outcome."""
        if self.kind == PUT_REDIRECT:
            return "%s-%d" % (PUT_REDIRECT, self.status)
        if self.kind == READBACK_REDIRECTED:
            return READBACK_REDIRECT
        return self.kind

    @property
    def unconfigured(self):
        """Whether the bucket's query answers 404
        NoSuchEncryptionConfiguration (a client may then set encryption)."""
        return self.kind in (PUT_REDIRECT, READBACK_REDIRECT)


def parse(state):
    """The Redirect of a redirecting state, or None for any other state
    (and for a redirecting one whose target is not a bucket name or whose
    code is not one of PUT_REDIRECT_CODES)."""
    kind, sep, target = state.partition(":")
    if not sep or not BUCKET_NAME.match(target):
        return None
    if kind in (REDIRECT_TO, READBACK_REDIRECT, READBACK_REDIRECTED):
        return Redirect(kind, 307, target)
    code = kind[len(PUT_REDIRECT) + 1:]
    if (kind.startswith(PUT_REDIRECT + "-") and code.isdigit()
            and int(code) in PUT_REDIRECT_CODES and str(int(code)) == code):
        return Redirect(PUT_REDIRECT, int(code), target)
    return None


def is_settable(state):
    """Whether `state` is a redirecting state that may be given on the
    command line."""
    redirect = parse(state)
    return redirect is not None and redirect.kind != READBACK_REDIRECTED


def stored_state(redirect):
    """The state a readback-redirect bucket takes once a PUT is stored."""
    return "%s:%s" % (READBACK_REDIRECTED, redirect.target)


def redirect_location(redirect, region, request_target):
    """Where `redirect` sends a request for `request_target` (path and
    query, as received) made to a bucket host in `region`."""
    return "https://%s.cos.%s.myqcloud.com%s" % (redirect.target, region,
                                                 request_target)
