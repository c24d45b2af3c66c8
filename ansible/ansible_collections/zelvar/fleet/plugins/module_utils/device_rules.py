# -*- coding: utf-8 -*-
# The rules the modules decide by: tag text, image version, input checks, what a scan changed,
# which devices a power command names, and zelvar's CSV form. Pure Python, no Ansible imports.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import ipaddress

# The fields of a device as zelvar's JSON names them.
DEVICE_FIELDS = ('sn', 'ip', 'manufacturer', 'model', 'agentVersion', 'tags', 'lastActivity')

TAG_TYPING_LIMIT = 150
SERIAL_LIMIT = 128
# What zelvar counts as a blank at either end of a serial number.
BLANKS = (' ', '\t', '\n', '\r', '\u00a0')


def utf16_length(text):
    """Length as zelvar counts it (UTF-16 code units)."""
    return len(text.encode('utf-16-le')) // 2


def split_tags(text):
    """The tags of a stored tag text: each tag is followed by ";"."""
    return [tag for tag in (text or '').split(';') if tag != '']


def complete_tag_text(text):
    """A closing ";" as zelvar adds it."""
    return text + ';' if text and not text.endswith(';') else text


def join_tags(tags):
    return complete_tag_text(';'.join(tags))


def tag_problem(tag):
    if tag == '':
        return 'a tag may not be empty'
    if ';' in tag:
        return 'a tag may not hold ";" (it separates the tags): %r' % tag
    if '\0' in tag:
        return 'a tag may not hold a NUL character'
    return None


def tag_text_problem(text):
    typed = utf16_length(text) - (1 if text.endswith(';') else 0)
    if typed > TAG_TYPING_LIMIT:
        return 'the tag text %r would be %d characters long, more than %d' % (
            text, typed, TAG_TYPING_LIMIT)
    return None


def serial_problem(sn):
    if sn == '':
        return 'the serial number is empty'
    if '\0' in sn:
        return 'the serial number holds a NUL character'
    if sn.startswith(BLANKS) or sn.endswith(BLANKS):
        return 'the serial number %r starts or ends with a blank' % sn
    if utf16_length(sn) > SERIAL_LIMIT:
        return 'the serial number is longer than %d characters' % SERIAL_LIMIT
    return None


def address_problem(ip):
    """zelvar add's rule: dotted-decimal IPv4, not 0.0.0.0, 255.255.255.255 or multicast."""
    try:
        address = ipaddress.IPv4Address(ip)
    except ValueError:
        return 'not a dotted-decimal IPv4 address: %r' % ip
    if address.is_unspecified or int(address) == 0xFFFFFFFF or address.is_multicast:
        return 'no power command reaches the address %s' % ip
    return None


def wanted_tag_text(current, tags, mode):
    """The tag text a device should hold, and the tags to append (mode append) or None.

    tags None keeps the current text. replace: exactly the given tags. append: the current text
    with each given tag that is not there yet after it, so a second run wants nothing more.
    """
    current = current or ''
    if tags is None:
        return current, None
    if mode == 'replace':
        return join_tags(tags), None
    present = set(split_tags(current))
    missing = []
    for tag in tags:
        if tag not in present and tag not in missing:
            missing.append(tag)
    if not missing:
        return current, []
    return complete_tag_text(complete_tag_text(current) + ';'.join(missing)), missing


def image_of(device):
    """v1 devices have an empty agent version; every other is v2 (as the power rule reads it)."""
    return 'v1' if device.get('agentVersion', '') == '' else 'v2'


def hand_added(sn, ip, tags_text, image):
    """The row `zelvar add` stores."""
    return {'sn': sn, 'ip': ip, 'manufacturer': '', 'model': '',
            'agentVersion': ' ' if image == 'v2' else '', 'tags': tags_text, 'lastActivity': ''}


def device_row(device):
    """A device with the stored fields only (no "stored"/"removed" marks)."""
    return dict((name, device.get(name, '')) for name in DEVICE_FIELDS)


def scan_changes(before, document):
    """Serial numbers a scan added, updated (a stored field differs) and removed."""
    known = dict((device['sn'], device_row(device)) for device in before)
    added, updated = [], []
    for device in document.get('devices', []):
        if not device.get('stored', True):
            continue
        old = known.get(device['sn'])
        if old is None:
            added.append(device['sn'])
        elif old != device_row(device):
            updated.append(device['sn'])
    removed = [device['sn'] for device in document.get('notHeard', []) if device.get('removed')]
    return added, updated, removed


def choose_by_serial(devices, serials):
    """The cached devices named (exact serial numbers), in serial order, and the ones not cached."""
    by_sn = dict((device['sn'], device) for device in devices)
    chosen, missing = [], []
    for sn in sorted(set(serials)):
        if sn in by_sn:
            chosen.append(by_sn[sn])
        else:
            missing.append(sn)
    return chosen, missing


CSV_HEADER = 'serial,ip,manufacturer,model,agent_version,tags,last_activity'
FORMULA_STARTS = ('=', '+', '-', '@', '\t', '\r')


def guard_formula(value):
    """zelvar export's guard: a run of "'" and then a formula character gets one more "'"."""
    rest = value.lstrip("'")
    return "'" + value if rest[:1] in FORMULA_STARTS else value


def csv_field(value):
    quote = any(c in value for c in ',"\r\n') or (
        value != '' and (value[0] in ' \t' or value[-1] in ' \t'))
    return '"' + value.replace('"', '""') + '"' if quote else value


def device_csv(devices, raw=False):
    """Devices as `zelvar export` writes them: header, RFC 4180, CRLF; `zelvar import` reads it."""
    lines = [CSV_HEADER]
    for device in devices:
        row = device_row(device)
        cells = [row[name] for name in DEVICE_FIELDS]
        lines.append(','.join(csv_field(cell if raw else guard_formula(cell)) for cell in cells))
    return '\r\n'.join(lines) + '\r\n'
