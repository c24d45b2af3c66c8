#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: power
short_description: Send a power command to cached Zelvar devices
version_added: 1.1.1001
description:
  - Runs C(zelvar --json power) on the managed host - Power Off, Reset or Switch for the devices
    named from the site's cache, with the window's credentials and result rule.
  - A power command is an action, not a state - a run that sent commands always reports
    C(changed), whatever the devices answered. A run that chose no device (an I(all) of an empty
    cache, or a I(search) that matched nothing with I(allow_no_match)) is unchanged.
  - Fails when any device failed (a serial number not cached counts as failed) unless
    I(allow_failures); I(results) names every device either way.
options:
  command:
    description: The power command.
    type: str
    required: true
    choices: ['off', reset, switch]
  serials:
    description: Serial numbers of cached devices (exact).
    type: list
    elements: str
  search:
    description:
      - The devices whose serial number or tags contain this text (case-sensitive), as the
        window's search box and C(zelvar list TEXT). C(lab) also matches a tag C(collab).
    type: str
  all:
    description: Every cached device.
    type: bool
  parallel:
    description:
      - Requests in flight at once, 1 to 100000 (C(--parallel)); else the C(zelvar.parallel)
        setting, else 256. 1 sends one after another.
    type: int
  allow_failures:
    description: Report the task as ok even when devices failed; I(counts.failed) counts them.
    type: bool
    default: false
  allow_no_match:
    description:
      - A I(search) that matches no cached device is ok and unchanged (nothing is sent) instead
        of failing, as it does with zelvar (exit 1). For a fleet where some sites have no such
        device.
    type: bool
    default: false
extends_documentation_fragment:
  - zelvar.fleet.common
attributes:
  check_mode:
    support: full
    description:
      - Sends nothing. Resolves the devices from the cache with the same rules and returns them in
        I(would_send); C(changed) when there is any.
  diff_mode:
    support: none
    description: The devices' power state is not kept in the cache.
notes:
  - The last activity of each device that succeeded is written to the cache; when the cache does
    not take it (zelvar's exit 3) the task fails, although the commands were sent.
author:
  - Zelvar Utility Tool developers
'''

EXAMPLES = r'''
- name: Power off the lab devices
  zelvar.fleet.power:
    cache: /var/lib/zelvar/site.db
    command: 'off'
    search: lab

- name: Reset two devices, one after another
  zelvar.fleet.power:
    cache: /var/lib/zelvar/site.db
    command: reset
    serials: [SN0042, SN0043]
    parallel: 1

- name: Switch every device; some may be unplugged
  zelvar.fleet.power:
    cache: /var/lib/zelvar/site.db
    command: switch
    all: true
    allow_failures: true
  register: switched
'''

RETURN = r'''
results:
  description:
    - One entry per device, in serial number order (empty in check mode). I(reason) is one of
      C(ok), C(no-answer), C(rejected), C(device-error), C(bad-answer), C(send-failed),
      C(unknown-device); I(status) is the device's status number or null; I(ms) the time of the
      request; I(stored) (successes only) whether the cache took the new last activity.
  returned: always
  type: list
  elements: dict
  sample:
    - {sn: SA0001, ip: 10.0.5.1, ok: true, reason: ok, status: 0, ms: 4, stored: true}
    - {sn: SN9, ip: "", ok: false, reason: unknown-device, status: null, ms: 0}
counts:
  description:
    - C(devices) named (cached or not), C(succeeded), C(failed) (not cached ones included).
      In check mode C(devices) counts the ones that would get the command and the serial
      numbers not cached.
  returned: always
  type: dict
  sample: {devices: 2, succeeded: 1, failed: 1}
would_send:
  description: In check mode, the devices (sn, ip) the command would go to; else empty.
  returned: always
  type: list
  elements: dict
not_found:
  description: Serial numbers named in I(serials) that are not cached.
  returned: always
  type: list
  elements: str
action:
  description: The command.
  returned: always
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zelvar.fleet.plugins.module_utils.device_rules import choose_by_serial
from ansible_collections.zelvar.fleet.plugins.module_utils.zelvar_cli import (
    EXIT_OK, EXIT_SOME_FAILED, Zelvar, common_options)


# The message names this many failed devices; results has all of them.
FAILURES_NAMED = 20


def counts(devices, succeeded, failed):
    # Not "failed" at the top level: Ansible reads that key as the task's own outcome.
    return dict(devices=devices, succeeded=succeeded, failed=failed)


def choice_args(params):
    if params['serials']:
        return ['--'] + list(params['serials'])
    if params['all']:
        return ['--all']
    return ['--search=' + params['search']]


def check_mode(module, zelvar):
    params = module.params
    if params['serials']:
        chosen, missing = choose_by_serial(zelvar.devices(), params['serials'])
    else:
        # zelvar list applies the same search rule as power --search.
        chosen, missing = zelvar.devices(search=None if params['all'] else params['search']), []
    would_send = [dict(sn=device['sn'], ip=device['ip']) for device in chosen]
    results = dict(action=params['command'], results=[],
                   counts=counts(len(would_send) + len(missing), 0, len(missing)),
                   would_send=would_send, not_found=missing)
    if not params['serials'] and not params['all'] and not chosen:
        finish_no_match(module, results)
    if missing and not params['allow_failures']:
        module.fail_json(msg='not cached: %s' % ', '.join(missing), changed=bool(would_send),
                         **results)
    module.exit_json(changed=bool(would_send), **results)


def finish_no_match(module, results):
    message = 'no cached device matches --search %r' % module.params['search']
    if module.params['allow_no_match']:
        module.exit_json(changed=False, msg=message, **results)
    module.fail_json(msg=message, **results)


def main():
    options = common_options()
    options.update(
        command=dict(type='str', required=True, choices=['off', 'reset', 'switch']),
        serials=dict(type='list', elements='str'),
        search=dict(type='str'),
        all=dict(type='bool'),
        parallel=dict(type='int'),
        allow_failures=dict(type='bool', default=False),
        allow_no_match=dict(type='bool', default=False),
    )
    module = AnsibleModule(
        argument_spec=options,
        mutually_exclusive=[('serials', 'search', 'all')],
        required_one_of=[('serials', 'search', 'all')],
        supports_check_mode=True,
    )
    params = module.params
    if params['all'] is False:
        module.fail_json(msg='all: false names no device; use serials or search')
    if params['search'] == '':
        module.fail_json(msg='search may not be empty; all: true names every device')
    if params['serials'] is not None and not params['serials']:
        module.fail_json(msg='serials is empty')

    zelvar = Zelvar(module)
    if module.check_mode:
        check_mode(module, zelvar)

    args = ['power', params['command']]
    if params['parallel'] is not None:
        args.append('--parallel=%d' % params['parallel'])
    result = zelvar.run(args + choice_args(params))
    document = result.document
    entries = document.get('results')
    if entries is None:
        # No run: a usage error, an unreadable cache, or a search that matched nothing.
        empty = dict(action=params['command'], results=[], counts=counts(0, 0, 0),
                     would_send=[], not_found=[])
        if result.rc == EXIT_SOME_FAILED and params['search'] is not None:
            finish_no_match(module, empty)
        zelvar.fail(result, **empty)
    results = dict(
        action=document.get('action', params['command']),
        results=entries,
        counts=counts(len(entries), document.get('succeeded', 0), document.get('failed', 0)),
        would_send=[],
        not_found=[entry['sn'] for entry in entries if entry.get('reason') == 'unknown-device'],
    )
    changed = any(entry.get('reason') != 'unknown-device' for entry in entries)
    if result.rc == EXIT_OK:
        zelvar.warn_stderr(result)
        module.exit_json(changed=changed, **results)
    if result.rc == EXIT_SOME_FAILED:
        if params['allow_failures']:
            module.exit_json(changed=changed, **results)
        failures = ['%s (%s)' % (entry['sn'], entry.get('reason'))
                    for entry in entries if not entry.get('ok')]
        shown = ', '.join(failures[:FAILURES_NAMED])
        if len(failures) > FAILURES_NAMED:
            shown += ' and %d more' % (len(failures) - FAILURES_NAMED)
        module.fail_json(msg='%d of %d devices failed: %s' % (len(failures), len(entries), shown),
                         changed=changed, rc=result.rc, **results)
    zelvar.fail(result, changed=changed, **results)


if __name__ == '__main__':
    main()
