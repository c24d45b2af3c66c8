#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: scan
short_description: Scan a site for Zelvar devices and keep them in its device cache
version_added: 1.1.1001
description:
  - Runs C(zelvar --json scan) on the managed host, the site's scanning host - one sealed broadcast
    from each of its local addresses and the request to each scan target, answers taken for 10 s.
  - Adds the devices that answered, updates the ones heard again (address, manufacturer, model,
    agent version; their tags and last activity stay) and keeps the cached devices not heard,
    listing them in I(not_heard). With I(replace) it removes the devices not heard, but only when
    answers were read and the answer limit cut none.
  - C(changed) is true when the cache changed - a device added, a stored field of a device heard
    again changed, or a device removed - judged against C(zelvar --json list) read just before.
options:
  targets:
    description:
      - Scan targets for this run besides the ones the settings name (C(--target)), each an
        address (a host or a routed subnet's broadcast address) or a range C(A.B.C.D/N), at most
        C(/20).
    type: list
    elements: str
    default: []
  limit:
    description:
      - Answers taken at most, 1 to 100000 (C(--limit)); else the C(zelvar.limit) setting, else 10.
      - A device that also hears the broadcast on a second local address answers twice and takes
        two places.
    type: int
  replace:
    description:
      - Make the cache what answered (C(--replace)).
      - Removes nothing when no answer was read (exit 6) or the answer limit cut the scan
        (exit 7, which fails the task - raise I(limit)).
    type: bool
    default: false
  allow_no_answer:
    description:
      - When no answer could be read (zelvar's exit 6 - no device answered, or a wrong key, IV or
        port), report the task as ok and unchanged with I(no_answer) true and a warning, instead
        of failing it. The cache is left as it was either way.
    type: bool
    default: false
extends_documentation_fragment:
  - zelvar.fleet.common
attributes:
  check_mode:
    support: none
    description:
      - A scan writes the cache, so in check mode it is not run at all; the task is reported as
        skipped with empty results.
  diff_mode:
    support: none
    description: Use I(added), I(updated) and I(removed).
notes:
  - The task takes the scan's 10 seconds.
  - zelvar's warnings (answer limit reached, unreadable answers) become task warnings.
  - Exit 3 (the cache did not take the scan), 4 (no local address or socket), 6 (unless
    I(allow_no_answer)) and 7 fail the task with zelvar's message; the results below are still
    returned when zelvar printed them.
author:
  - Zelvar Utility Tool developers
'''

EXAMPLES = r'''
- name: Scan the site
  zelvar.fleet.scan:
    cache: /var/lib/zelvar/site.db
    limit: 2000

- name: Scan the floors behind the routers too, forgetting the devices gone
  zelvar.fleet.scan:
    cache: /var/lib/zelvar/site.db
    targets:
      - 10.2.0.0/24
      - 10.3.0.255
    limit: 5000
    replace: true

- name: A site that may have no device up right now
  zelvar.fleet.scan:
    cache: /var/lib/zelvar/site.db
    allow_no_answer: true
'''

RETURN = r'''
devices:
  description:
    - The devices that answered, as the cache holds them after the scan, each with C(stored)
      (false when the cache did not take it).
  returned: when zelvar ran
  type: list
  elements: dict
  sample:
    - sn: SA0001
      ip: 10.0.5.1
      manufacturer: Zelvar
      model: ZV-100
      agentVersion: 2.0.1
      tags: "lab;"
      lastActivity: ""
      stored: true
not_heard:
  description: The cached devices that did not answer, each with C(removed).
  returned: when zelvar ran
  type: list
  elements: dict
added:
  description: Serial numbers of the devices the scan added.
  returned: when zelvar ran
  type: list
  elements: str
updated:
  description: Serial numbers of the devices heard again whose stored fields changed.
  returned: when zelvar ran
  type: list
  elements: str
removed:
  description: Serial numbers of the devices I(replace) removed.
  returned: when zelvar ran
  type: list
  elements: str
answers:
  description: The answers over every address and target.
  returned: when zelvar ran
  type: dict
  sample: {datagrams: 6, taken: 6, unreadable: 0, overLimit: 0}
limit:
  description: The answer limit the scan ran with.
  returned: when zelvar ran
  type: int
limit_reached:
  description: True when the limit left answers out (I(answers.overLimit) says how many).
  returned: when zelvar ran
  type: bool
replace:
  description: Whether the scan ran with C(--replace).
  returned: when zelvar ran
  type: bool
no_answer:
  description: True when no answer could be read (exit 6).
  returned: when zelvar ran
  type: bool
interfaces:
  description: Each local address's figures (address, sent, error, datagrams, taken, unreadable, overLimit).
  returned: when zelvar ran
  type: list
  elements: dict
targets:
  description: Each scan target's figures (target, requests, sent, errors, error, datagrams, taken, unreadable, overLimit).
  returned: when zelvar ran
  type: list
  elements: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zelvar.fleet.plugins.module_utils.device_rules import scan_changes
from ansible_collections.zelvar.fleet.plugins.module_utils.zelvar_cli import (
    EXIT_NO_ANSWER, EXIT_OK, Zelvar, common_options)


def empty_results():
    return dict(devices=[], not_heard=[], added=[], updated=[], removed=[], answers={},
                limit=0, limit_reached=False, replace=False, no_answer=False, interfaces=[],
                targets=[])


def main():
    options = common_options()
    options.update(
        targets=dict(type='list', elements='str', default=[]),
        limit=dict(type='int'),
        replace=dict(type='bool', default=False),
        allow_no_answer=dict(type='bool', default=False),
    )
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    if module.check_mode:
        # The scan writes the cache as the answers come in: there is no dry run of it.
        module.exit_json(changed=False, skipped=True,
                         msg='check mode: a scan writes the cache, so it was not run',
                         **empty_results())

    zelvar = Zelvar(module)
    before = zelvar.devices(missing_is_empty=True)
    args = ['scan']
    for target in module.params['targets']:
        args.append('--target=' + target)
    if module.params['limit'] is not None:
        args.append('--limit=%d' % module.params['limit'])
    if module.params['replace']:
        args.append('--replace')
    result = zelvar.run(args)

    document = result.document
    if 'devices' not in document:
        zelvar.fail(result)
    added, updated, removed = scan_changes(before, document)
    results = dict(
        devices=document.get('devices', []),
        not_heard=document.get('notHeard', []),
        added=added, updated=updated, removed=removed,
        answers=document.get('answers', {}),
        limit=document.get('limit', 0),
        limit_reached=document.get('limitReached', False),
        replace=document.get('replace', False),
        no_answer=result.rc == EXIT_NO_ANSWER,
        interfaces=document.get('interfaces', []),
        targets=document.get('targets', []),
    )
    changed = bool(added or updated or removed)
    if result.rc == EXIT_NO_ANSWER and module.params['allow_no_answer']:
        module.warn(result.message)
        module.exit_json(changed=changed, msg=result.message, **results)
    if result.rc != EXIT_OK:
        zelvar.fail(result, changed=changed, **results)
    zelvar.warn_stderr(result)
    module.exit_json(changed=changed, **results)


if __name__ == '__main__':
    main()
