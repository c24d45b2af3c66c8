# -*- coding: utf-8 -*-
# The modules run in-process with ansible-core's module code against the real zelvar ($ZELVAR)
# and a cache in a temporary folder. zelvar is reached through a wrapper that logs every command
# and refuses scan, power and refresh: nothing here may touch a network.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import contextlib
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest

try:
    from ansible.module_utils import basic
    from ansible_collections.zelvar.fleet.plugins.filter import device_csv as csv_filter
    from ansible_collections.zelvar.fleet.plugins.modules import device, device_info, power, scan
except ImportError:
    basic = None

ZELVAR = os.environ.get('ZELVAR')

WRAPPER = '''#!/bin/sh
echo "$*" >> "%(log)s"
for word in "$@"; do
    case "$word" in
        scan|power|refresh) echo '{"error":{"exitCode":99,"message":"no network here"}}'; exit 99 ;;
    esac
done
exec "%(zelvar)s" "$@"
'''


@unittest.skipIf(basic is None, 'ansible-core is not importable')
@unittest.skipIf(not ZELVAR, 'ZELVAR names no zelvar program')
class ModuleTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.cache = os.path.join(self.folder, 'site.db')
        self.log = os.path.join(self.folder, 'commands.log')
        self.wrapper = os.path.join(self.folder, 'zelvar')
        with open(self.wrapper, 'w') as wrapper:
            wrapper.write(WRAPPER % dict(log=self.log, zelvar=os.path.abspath(ZELVAR)))
        os.chmod(self.wrapper, 0o755)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_module(self, module, args, check=False, diff=False):
        args = dict(args, zelvar_path=self.wrapper, cache=self.cache,
                    settings=dict(config_home=self.folder), _ansible_check_mode=check,
                    _ansible_diff=diff, _ansible_no_log=True)
        basic._ANSIBLE_ARGS = json.dumps({'ANSIBLE_MODULE_ARGS': args}).encode('utf-8')
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            with self.assertRaises(SystemExit):
                module.main()
        return json.loads(out.getvalue())

    def zelvar(self, *args):
        return subprocess.run([ZELVAR, '--json', '--cache', self.cache] + list(args),
                              stdout=subprocess.PIPE, check=False).stdout.decode('utf-8')

    def commands(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [line.split() for line in log]

    def test_device_add_then_again_changes_nothing(self):
        wanted = dict(serial='SN1', ip='127.0.0.5', tags=['lab', 'rack3'])
        first = self.run_module(device, wanted, diff=True)
        self.assertTrue(first['changed'])
        self.assertEqual(first['device']['tags'], 'lab;rack3;')
        self.assertEqual(first['device']['agentVersion'], ' ')
        self.assertEqual(first['diff']['before'], {})
        second = self.run_module(device, wanted)
        self.assertFalse(second['changed'], second)
        self.assertEqual(second['device'], first['device'])

    def test_device_append_is_idempotent_and_keeps_other_tags(self):
        self.zelvar('add', 'SN1', '127.0.0.5', '--tags', 'mine;')
        first = self.run_module(device, dict(serial='SN1', tags=['lab', 'mine'],
                                             tags_mode='append'))
        self.assertEqual((first['changed'], first['device']['tags']), (True, 'mine;lab;'))
        second = self.run_module(device, dict(serial='SN1', tags=['lab'], tags_mode='append'))
        self.assertFalse(second['changed'])
        self.assertEqual(json.loads(self.zelvar('show', 'SN1'))['tags'], 'mine;lab;')

    def test_device_check_mode_writes_nothing(self):
        self.zelvar('add', 'SN1', '127.0.0.5', '--tags', 'old;')
        before = self.zelvar('list')
        for args in (dict(serial='SN2', ip='127.0.0.6'), dict(serial='SN1', tags=['new']),
                     dict(serial='SN1', ip='127.0.0.7', image='v1'),
                     dict(serial='SN1', state='absent')):
            result = self.run_module(device, args, check=True, diff=True)
            self.assertTrue(result['changed'], args)
        self.assertEqual(self.zelvar('list'), before)
        self.assertEqual(result['diff']['after'], {})
        writes = [c for c in self.commands() if set(c) & {'add', 'tag', 'delete'}]
        self.assertEqual(writes, [])

    def test_device_readdress_sets_what_was_asked(self):
        self.zelvar('add', 'SN1', '127.0.0.5', '--tags', 'lab;')
        result = self.run_module(device, dict(serial='SN1', ip='127.0.0.8', image='v1'))
        self.assertTrue(result['changed'])
        row = json.loads(self.zelvar('show', 'SN1'))
        self.assertEqual((row['ip'], row['agentVersion'], row['tags']), ('127.0.0.8', '', 'lab;'))
        self.assertFalse(self.run_module(device, dict(serial='SN1', ip='127.0.0.8',
                                                      image='v1'))['changed'])
        # Readdressed with every tag taken away.
        self.run_module(device, dict(serial='SN1', ip='127.0.0.9', tags=[]))
        row = json.loads(self.zelvar('show', 'SN1'))
        self.assertEqual((row['ip'], row['agentVersion'], row['tags']), ('127.0.0.9', '', ''))

    def test_device_absent(self):
        result = self.run_module(device, dict(serial='NOPE', state='absent'))
        self.assertFalse(result['changed'])
        self.assertFalse(os.path.exists(self.cache), 'absent made a cache')
        self.zelvar('add', 'SN1', '127.0.0.5')
        self.assertTrue(self.run_module(device, dict(serial='SN1', state='absent'))['changed'])
        self.assertEqual(json.loads(self.zelvar('list'))['devices'], [])

    def test_device_refuses_what_zelvar_refuses_in_check_mode_too(self):
        for args in (dict(serial='SN1', ip='224.0.0.1'), dict(serial=' SN1', ip='127.0.0.5'),
                     dict(serial='SN1', ip='127.0.0.5', tags=['a;b']),
                     dict(serial='SN1', ip='127.0.0.5', tags=['x' * 151]),
                     dict(serial='SN1')):
            result = self.run_module(device, args, check=True)
            self.assertTrue(result.get('failed'), args)

    def test_values_starting_with_a_dash_stay_values(self):
        result = self.run_module(device, dict(serial='-S1', ip='127.0.0.5', tags=['--all']))
        self.assertEqual((result['device']['sn'], result['device']['tags']), ('-S1', '--all;'))
        self.zelvar('add', 'S2', '127.0.0.6')
        result = self.run_module(power, dict(command='off', search='--all'), check=True)
        self.assertEqual([d['sn'] for d in result['would_send']], ['-S1'])
        result = self.run_module(device, dict(serial='-S1', tags=['-x'], tags_mode='append'))
        self.assertEqual(result['device']['tags'], '--all;-x;')
        self.assertTrue(self.run_module(device, dict(serial='-S1', state='absent'))['changed'])

    def test_device_info(self):
        self.zelvar('add', 'SN1', '127.0.0.5', '--tags', 'lab;')
        self.zelvar('add', 'SN2', '127.0.0.6')
        result = self.run_module(device_info, dict(search='lab'), check=True)
        self.assertEqual(([d['sn'] for d in result['devices']], result['count'], result['changed']),
                         (['SN1'], 1, False))

    def test_power_check_mode_chooses_and_sends_nothing(self):
        self.zelvar('add', 'SN1', '127.0.0.5', '--tags', 'lab;')
        self.zelvar('add', 'SN2', '127.0.0.6', '--tags', 'Lab;')
        self.zelvar('add', 'XLAB', '127.0.0.7')
        result = self.run_module(power, dict(command='off', search='lab'), check=True)
        self.assertEqual(([d['sn'] for d in result['would_send']], result['changed']),
                         (['SN1'], True))
        result = self.run_module(power, dict(command='off', all=True), check=True)
        self.assertEqual([d['sn'] for d in result['would_send']], ['SN1', 'SN2', 'XLAB'])
        result = self.run_module(power, dict(command='reset', serials=['SN2', 'GONE']),
                                 check=True)
        self.assertTrue(result['failed'])
        self.assertEqual((result['not_found'], result['counts']['failed']), (['GONE'], 1))
        result = self.run_module(power, dict(command='reset', serials=['SN2', 'GONE'],
                                             allow_failures=True), check=True)
        self.assertFalse(result.get('failed'))
        result = self.run_module(power, dict(command='off', search='none'), check=True)
        self.assertTrue(result['failed'])
        result = self.run_module(power, dict(command='off', search='none', allow_no_match=True),
                                 check=True)
        self.assertEqual((result.get('failed'), result['changed']), (None, False))
        self.assertEqual([c for c in self.commands() if 'power' in c], [])

    def test_power_needs_one_choice(self):
        for args in (dict(command='off'), dict(command='off', all=True, search='x'),
                     dict(command='off', all=False)):
            self.assertTrue(self.run_module(power, args, check=True).get('failed'), args)

    def test_scan_check_mode_runs_nothing(self):
        result = self.run_module(scan, dict(replace=True), check=True)
        self.assertEqual((result['skipped'], result['changed'], result['devices']),
                         (True, False, []))
        self.assertEqual(self.commands(), [])

    def test_scan_failure_reports_zelvar_message(self):
        result = self.run_module(scan, dict())
        self.assertTrue(result['failed'])
        self.assertEqual((result['msg'], result['rc']), ('no network here', 99))

    def test_secrets_never_returned(self):
        secret = 'S3cretKey-x9Q2w7'
        result = self.run_module(device_info, dict(discovery_key=secret))
        self.assertNotIn(secret, json.dumps(result))


@unittest.skipIf(not ZELVAR, 'ZELVAR names no zelvar program')
class DeviceCsvTest(unittest.TestCase):
    """The filter's CSV is what zelvar import reads, value for value."""

    devices = [
        dict(sn='A1', ip='127.0.0.5', manufacturer='Zel, "var"', model='line\nbreak',
             agentVersion=' ', tags='lab;rack3;', lastActivity='2025-06-01 12:34:56'),
        dict(sn='A2', ip='127.0.0.6', manufacturer='=HYPERLINK("x")', model="'=x",
             agentVersion='', tags=' spaced ;', lastActivity=''),
        dict(sn='A3', ip='127.0.0.7', manufacturer='+1', model='-2', agentVersion='@3',
             tags='\u00e9t\u00e9;\U0001F600;', lastActivity=''),
    ]

    def test_import_reads_back_every_value(self):
        from ansible_collections.zelvar.fleet.plugins.module_utils.device_rules import device_csv
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, 'fleet.csv')
            with open(path, 'w', newline='') as out:
                out.write(device_csv(self.devices))
            cache = os.path.join(folder, 'central.db')
            subprocess.run([ZELVAR, '--cache', cache, '--quiet', 'import', path], check=True,
                           env=dict(os.environ, TZ='UTC'))
            listed = subprocess.run([ZELVAR, '--cache', cache, '--json', 'list'], check=True,
                                    stdout=subprocess.PIPE, env=dict(os.environ, TZ='UTC'))
            self.assertEqual(json.loads(listed.stdout.decode('utf-8'))['devices'], self.devices)
        finally:
            shutil.rmtree(folder)

    @unittest.skipIf(basic is None, 'ansible-core is not importable')
    def test_filter_refuses_what_is_no_device_list(self):
        from ansible.errors import AnsibleFilterError
        to_device_csv = csv_filter.FilterModule().filters()['to_device_csv']
        self.assertTrue(to_device_csv(self.devices).startswith('serial,ip,'))
        for bad in ('text', [{'ip': '1.2.3.4'}], ['A1']):
            with self.assertRaises(AnsibleFilterError):
                to_device_csv(bad)


if __name__ == '__main__':
    unittest.main()
