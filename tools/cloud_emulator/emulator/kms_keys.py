"""The emulated key service's keys, each given by a spec: what DescribeKey
answers for it.

A spec is a comma-separated list: first the key state (one of KEY_STATES),
then, in any order, optional settings:

  owner=user|cloud_product   who owns the key (default user)
  rotation=on|off            whether the key is rotated yearly (default on)
  deletion=YYYY-MM-DD        only with PendingDelete: the key's DeletionDate,
                             00:00 UTC of that day (default: 30 days after
                             the day the keys are read)

or one of the special specs, which take no settings:

  throttled     the API error RequestLimitExceeded, every time
  forbidden     HTTP 403 with a plain-text body
  no-state      a KeyMetadata without KeyState
  wrong-type    a KeyMetadata whose KeyState is the number 1
  no-metadata   a Response with only its RequestId
"""

import calendar
import collections
import datetime
import re

KEY_STATES = ("Enabled", "Disabled", "PendingDelete", "PendingImport",
              "Archived")
SPECIAL_SPECS = ("throttled", "forbidden", "no-state", "wrong-type",
                 "no-metadata")
OWNERS = ("user", "cloud_product")
ROTATION = {"on": True, "off": False}
DEFAULT_DELETION_DAYS = 30
DATE = re.compile(r"^[0-9]{4}-[0-9]{2}-[0-9]{2}$")

# Fixed facts of every emulated key.
CREATE_TIME = 1700000000
CREATOR_UIN = 100000000001
ROTATION_DAYS = 365

# special: the special spec ("" for a key with a state). state, owner,
# rotation (bool), deletion_date (unix seconds, 0 unless PendingDelete) and
# next_rotate_time (unix seconds, 0 without rotation) fill its KeyMetadata;
# a special spec other than "throttled", "forbidden" and "no-metadata" has
# those of an Enabled key.
Key = collections.namedtuple(
    "Key", "special state owner rotation deletion_date next_rotate_time")


def midnight(day):
    """Unix seconds of 00:00 UTC of the date `day`."""
    return calendar.timegm(day.timetuple())


def parse_spec(text, today):
    """The Key of `text`; `today` (a date, UTC) sets the default deletion
    and the next rotation. Raises ValueError saying what is wrong."""
    parts = [part.strip() for part in text.split(",")]
    first, settings = parts[0], parts[1:]
    if first in SPECIAL_SPECS:
        if settings:
            raise ValueError("the spec %s takes no settings" % first)
        return _key("Enabled", {}, today)._replace(special=first)
    if first not in KEY_STATES:
        raise ValueError("%r is no key state (%s) nor special spec (%s)" % (
            first, ", ".join(KEY_STATES), ", ".join(SPECIAL_SPECS)))
    given = {}
    for setting in settings:
        name, sep, value = setting.partition("=")
        if not sep or name not in ("owner", "rotation", "deletion"):
            raise ValueError("%r is not owner=, rotation= or deletion=" % setting)
        if name in given:
            raise ValueError("%s is given twice" % name)
        given[name] = value
    return _key(first, given, today)


def _key(state, given, today):
    owner = given.get("owner", "user")
    if owner not in OWNERS:
        raise ValueError("owner=%s is none of %s" % (owner, ", ".join(OWNERS)))
    rotation = given.get("rotation", "on")
    if rotation not in ROTATION:
        raise ValueError("rotation=%s is not on or off" % rotation)
    if "deletion" in given and state != "PendingDelete":
        raise ValueError("deletion= goes only with PendingDelete, not %s" % state)
    deletion_date = 0
    if state == "PendingDelete":
        deletion_date = midnight(_deletion_day(given, today))
    next_rotate_time = (midnight(today + datetime.timedelta(days=ROTATION_DAYS))
                        if ROTATION[rotation] else 0)
    return Key("", state, owner, ROTATION[rotation], deletion_date,
               next_rotate_time)


def _deletion_day(given, today):
    if "deletion" not in given:
        return today + datetime.timedelta(days=DEFAULT_DELETION_DAYS)
    text = given["deletion"]
    try:
        if not DATE.match(text):
            raise ValueError()
        return datetime.datetime.strptime(text, "%Y-%m-%d").date()
    except ValueError:
        raise ValueError("deletion=%s is not a date YYYY-MM-DD" % text) from None


def describe(key):
    """The key as the log shows it, e.g. "Enabled, owner user, rotation on"
    or "PendingDelete, owner user, rotation off, deletion 2027-01-10"."""
    text = "%s, owner %s, rotation %s" % (key.state, key.owner,
                                          "on" if key.rotation else "off")
    if key.deletion_date:
        day = datetime.datetime.fromtimestamp(key.deletion_date,
                                              datetime.timezone.utc)
        text += ", deletion " + day.strftime("%Y-%m-%d")
    return text


def key_metadata(key_id, key):
    """The KeyMetadata of a key that has one (not throttled, forbidden or
    no-metadata)."""
    metadata = {
        "KeyId": key_id,
        "CreateTime": CREATE_TIME,
        "Description": "emulated key",
        "KeyState": key.state,
        "KeyUsage": "ENCRYPT_DECRYPT",
        "Alias": "emulated-" + key_id,
        "CreatorUin": CREATOR_UIN,
        "KeyRotationEnabled": key.rotation,
        "Owner": key.owner,
        "NextRotateTime": key.next_rotate_time,
        "DeletionDate": key.deletion_date,
        "Origin": "TENCENT_KMS",
        "ValidTo": 0,
    }
    if key.special == "no-state":
        del metadata["KeyState"]
    elif key.special == "wrong-type":
        metadata["KeyState"] = 1
    return metadata
