# -*- coding: utf-8 -*-
# The filter to_device_csv: devices (device_info's list) as zelvar's CSV, for zelvar import.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.errors import AnsibleFilterError
from ansible_collections.zelvar.fleet.plugins.module_utils.device_rules import device_csv


def to_device_csv(devices, raw=False):
    if not isinstance(devices, (list, tuple)):
        raise AnsibleFilterError('to_device_csv takes a list of devices, not %s'
                                 % type(devices).__name__)
    for device in devices:
        if not isinstance(device, dict) or 'sn' not in device:
            raise AnsibleFilterError('to_device_csv: %r is no device' % (device,))
    return device_csv(devices, raw=bool(raw))


class FilterModule(object):
    def filters(self):
        return {'to_device_csv': to_device_csv}
