#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: device
short_description: Keep one device in a site's Zelvar device cache as described
version_added: 1.1.1001
description:
  - Adds, readdresses, tags or deletes one device of the cache on the managed host with
    C(zelvar show), C(add), C(tag) and C(delete).
  - Idempotent - it reads the row first and writes only what differs, so a second run with the
    same options reports no change.
options:
  serial:
    description: The serial number (exact).
    type: str
    required: true
  state:
    description:
      - C(present) - the device is cached with the given address, tags and image.
      - C(absent) - the device is not cached; a serial number that is not cached is ok and
        unchanged.
    type: str
    choices: [present, absent]
    default: present
  ip:
    description:
      - The device's dotted-decimal IPv4 address; needed to add a device.
      - When it differs from the cached address the device is added again
        (C(zelvar add --replace)), as Add Device does - its manufacturer, model and last
        activity become empty and its agent version that of I(image); its tags are kept (or set
        as I(tags) says). The row is read back to check it.
    type: str
  tags:
    description:
      - Tags (each without C(;)); the cache stores them as text where each tag is followed by
        C(;), for example C(lab;rack3;). At most 150 characters together.
      - Left out, the cached tags stay as they are.
    type: list
    elements: str
  tags_mode:
    description:
      - C(replace) - the device has exactly I(tags), in this order (C([]) removes every tag).
      - C(append) - each of I(tags) that the device does not have yet is added after its tags;
        the ones it has are left as they are, so a second run changes nothing.
    type: str
    choices: [replace, append]
    default: replace
  image:
    description:
      - The image version, which picks the power credential - C(v2) (an agent version, the
        default for a new device) or C(v1) (an empty agent version).
      - Left out, a cached device keeps its own. A device found by a scan is C(v2) unless its
        agent version is empty. A different image adds the device again as I(ip) describes.
    type: str
    choices: [v1, v2]
extends_documentation_fragment:
  - zelvar.fleet.common
attributes:
  check_mode:
    support: full
    description: Reads the row and reports what would change; writes nothing.
  diff_mode:
    support: full
    description: The device's row before and after (empty when it is not cached).
author:
  - Zelvar Utility Tool developers
'''

EXAMPLES = r'''
- name: A device on a floor the scan does not reach
  zelvar.fleet.device:
    cache: /var/lib/zelvar/site.db
    serial: SN0042
    ip: 10.2.0.42
    tags: [lab, rack3]

- name: Tag the devices of the lab, keeping their other tags
  zelvar.fleet.device:
    cache: /var/lib/zelvar/site.db
    serial: "{{ item }}"
    tags: [lab]
    tags_mode: append
  loop: "{{ lab_devices }}"

- name: Forget a device
  zelvar.fleet.device:
    cache: /var/lib/zelvar/site.db
    serial: SN0042
    state: absent
'''

RETURN = r'''
device:
  description: The device's row after the task (as it would be, in check mode); null when absent.
  returned: always
  type: dict
  sample:
    sn: SN0042
    ip: 10.2.0.42
    manufacturer: ""
    model: ""
    agentVersion: " "
    tags: "lab;rack3;"
    lastActivity: ""
diff:
  description: The row before and after, in diff mode.
  returned: in diff mode
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zelvar.fleet.plugins.module_utils.device_rules import (
    address_problem, device_row, hand_added, image_of, serial_problem, tag_problem,
    tag_text_problem, wanted_tag_text)
from ansible_collections.zelvar.fleet.plugins.module_utils.zelvar_cli import (
    EXIT_SOME_FAILED, Zelvar, common_options)


def finish(module, changed, before, after):
    result = dict(changed=changed, device=after)
    if module._diff:
        result['diff'] = dict(before=device_row(before) if before else {},
                              after=device_row(after) if after else {})
    module.exit_json(**result)


def written(zelvar, result, serial):
    if result.rc == EXIT_SOME_FAILED:
        zelvar.module.fail_json(msg='device %s was deleted by another program meanwhile' % serial)
    if not result.ok:
        zelvar.fail(result)
    return result.document['device']


def add(zelvar, serial, ip, text, image, replace):
    # Values joined to their options, so that a value starting with "-" stays a value.
    args = ['add', '--image=' + image]
    if replace:
        args.append('--replace')
    if text:
        args.append('--tags=' + text)
    row = written(zelvar, zelvar.run(args + ['--', serial, ip]), serial)
    if not replace:
        return row
    # What add --replace does with the tags is no promise: set them as wanted and read back.
    row = zelvar.show(serial)
    if row is None:
        zelvar.module.fail_json(msg='device %s was deleted by another program meanwhile' % serial)
    if row['tags'] != text:
        row = written(zelvar, zelvar.run(['tag', '--', serial, text]), serial)
    if row['ip'] != ip or image_of(row) != image or row['tags'] != text:
        zelvar.module.fail_json(msg='device %s reads back other than written' % serial,
                                device=row)
    return row


def present(module, zelvar, before):
    params = module.params
    serial = params['serial']
    if before is None:
        if params['ip'] is None:
            module.fail_json(msg='device %s is not cached: ip is needed to add it' % serial)
        text, _ = wanted_tag_text('', params['tags'], 'replace')
        check_text(module, text)
        image = params['image'] or 'v2'
        after = hand_added(serial, params['ip'], text, image)
        if not module.check_mode:
            after = add(zelvar, serial, params['ip'], text, image, replace=False)
        finish(module, True, None, after)

    ip = params['ip'] or before['ip']
    image = params['image'] or image_of(before)
    text, appended = wanted_tag_text(before['tags'], params['tags'], params['tags_mode'])
    if ip != before['ip'] or image != image_of(before):
        check_text(module, text)
        after = hand_added(serial, ip, text, image)
        if not module.check_mode:
            after = add(zelvar, serial, ip, text, image, replace=True)
        finish(module, True, before, after)
    if text == before['tags']:
        finish(module, False, before, before)
    check_text(module, text)
    after = dict(before, tags=text)
    if not module.check_mode:
        if appended:
            # Appends to the row as it is when written, so a tag stored meanwhile stays.
            result = zelvar.run(['tag', '--append', '--', serial, ';'.join(appended)])
        else:
            result = zelvar.run(['tag', '--', serial, text])
        after = written(zelvar, result, serial)
    finish(module, True, before, after)


def check_text(module, text):
    problem = tag_text_problem(text)
    if problem:
        module.fail_json(msg=problem)


def main():
    options = common_options()
    options.update(
        serial=dict(type='str', required=True),
        state=dict(type='str', choices=['present', 'absent'], default='present'),
        ip=dict(type='str'),
        tags=dict(type='list', elements='str'),
        tags_mode=dict(type='str', choices=['replace', 'append'], default='replace'),
        image=dict(type='str', choices=['v1', 'v2']),
    )
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    params = module.params
    # The same rules as zelvar's, so that check mode fails where a real run would.
    problems = [serial_problem(params['serial'])]
    if params['ip'] is not None:
        problems.append(address_problem(params['ip']))
    for tag in params['tags'] or []:
        problems.append(tag_problem(tag))
    problems = [problem for problem in problems if problem]
    if problems:
        module.fail_json(msg='; '.join(problems))

    zelvar = Zelvar(module)
    before = zelvar.show(params['serial'])
    if params['state'] == 'present':
        present(module, zelvar, before)
    if before is None:
        finish(module, False, None, None)
    if not module.check_mode:
        result = zelvar.run(['delete', '--', params['serial']])
        if result.rc == EXIT_SOME_FAILED and result.document.get('notFound'):
            finish(module, False, None, None)
        if not result.ok:
            zelvar.fail(result)
    finish(module, True, before, None)


if __name__ == '__main__':
    main()
