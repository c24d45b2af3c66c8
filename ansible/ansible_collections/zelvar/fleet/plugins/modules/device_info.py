#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: device_info
short_description: The devices in a site's Zelvar device cache
version_added: 1.1.1001
description:
  - Reads the cached devices with C(zelvar --json list) on the managed host.
  - Changes nothing; runs the same in check mode.
options:
  search:
    description:
      - Only the devices whose serial number or tags contain this text (case-sensitive), as the
        window's search box and C(zelvar list TEXT).
    type: str
extends_documentation_fragment:
  - zelvar.fleet.common
attributes:
  check_mode:
    support: full
    description: Reads only.
  diff_mode:
    support: none
    description: Nothing changes.
author:
  - Zelvar Utility Tool developers
'''

EXAMPLES = r'''
- name: The devices of the site
  zelvar.fleet.device_info:
    cache: /var/lib/zelvar/site.db
  register: site

- name: The devices tagged rack3
  zelvar.fleet.device_info:
    cache: /var/lib/zelvar/site.db
    search: rack3
  register: rack3
'''

RETURN = r'''
devices:
  description: The devices, in serial number order, as zelvar's JSON writes them (all values strings).
  returned: always
  type: list
  elements: dict
  sample:
    - sn: SN0042
      ip: 10.0.0.42
      manufacturer: Zelvar
      model: ZX-200
      agentVersion: 2.4.1
      tags: "lab;rack3;"
      lastActivity: "2025-06-01 12:34:56"
count:
  description: How many devices.
  returned: always
  type: int
  sample: 1
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zelvar.fleet.plugins.module_utils.zelvar_cli import (
    Zelvar, common_options)


def main():
    options = common_options()
    options.update(search=dict(type='str'))
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    zelvar = Zelvar(module)
    devices = zelvar.devices(search=module.params['search'])
    module.exit_json(changed=False, devices=devices, count=len(devices))


if __name__ == '__main__':
    main()
