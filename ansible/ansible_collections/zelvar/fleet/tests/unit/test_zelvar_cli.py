# -*- coding: utf-8 -*-
# How the modules run zelvar (plugins/module_utils/zelvar_cli.py), against a fake module.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import tempfile
import unittest

from ansible_collections.zelvar.fleet.plugins.module_utils import zelvar_cli


class Failed(Exception):
    pass


class FakeModule(object):
    """Answers run_command from a script of (rc, stdout, stderr); records every call."""

    def __init__(self, params, answers=()):
        self.params = dict(zelvar_path='/bin/true', cache=None, settings=None)
        for name in zelvar_cli.SECRET_VARIABLES:
            self.params[name] = None
        self.params.update(params)
        self.answers = list(answers)
        self.calls = []
        self.warnings = []

    def run_command(self, argv, **options):
        self.calls.append((argv, options))
        return self.answers.pop(0)

    def get_bin_path(self, name):
        return None

    def fail_json(self, **result):
        raise Failed(result)

    def warn(self, text):
        self.warnings.append(text)


def answer(document, rc=0, stderr=''):
    return (rc, json.dumps(document), stderr)


class EnvironmentTest(unittest.TestCase):
    def test_settings_and_secrets_become_variables(self):
        params = dict(settings=dict(config_home='/srv/site/config', discovery_port=17001,
                                    scan_targets=['10.2.0.0/24', '10.3.0.255'], scan_limit=500,
                                    parallel=None, cache_folder=None, debug=False),
                      discovery_key='K' * 16, power_credential_v2='cred')
        self.assertEqual(zelvar_cli.environment(params), {
            'XDG_CONFIG_HOME': '/srv/site/config',
            'ZELVAR_DISCOVERY_PORT': '17001',
            'ZELVAR_SCAN_TARGETS': '10.2.0.0/24, 10.3.0.255',
            'ZELVAR_SCAN_LIMIT': '500',
            'ZELVAR_DEBUG': '0',
            'ZELVAR_DISCOVERY_KEY': 'K' * 16,
            'ZELVAR_POWER_CREDENTIAL_V2': 'cred',
        })

    def test_every_secret_option_is_no_log(self):
        options = zelvar_cli.common_options()
        for name in zelvar_cli.SECRET_VARIABLES:
            self.assertTrue(options[name].get('no_log'), name)


class RunTest(unittest.TestCase):
    def test_argv_has_no_secret_and_no_expansion(self):
        module = FakeModule(dict(cache='/srv/site.db', discovery_iv='I' * 16),
                            [answer({'devices': []})])
        zelvar_cli.Zelvar(module).devices(search='$HOME')
        argv, options = module.calls[0]
        self.assertEqual(argv, ['/bin/true', '--json', '--cache', '/srv/site.db', 'list', '--',
                                '$HOME'])
        self.assertEqual(options['environ_update'], {'ZELVAR_DISCOVERY_IV': 'I' * 16})
        self.assertFalse(options['expand_user_and_vars'])
        self.assertFalse(options['check_rc'])

    def test_output_without_document_fails_with_stderr(self):
        module = FakeModule({}, [(5, '', 'zelvar: stdout could not be written\n')])
        with self.assertRaises(Failed) as failed:
            zelvar_cli.Zelvar(module).run(['list'])
        self.assertIn('stdout could not be written', failed.exception.args[0]['msg'])
        self.assertEqual(failed.exception.args[0]['rc'], 5)

    def test_error_member_is_the_message(self):
        module = FakeModule({}, [answer({'error': {'exitCode': 3, 'message': 'locked'}}, rc=3,
                                        stderr='zelvar: other\n')])
        with self.assertRaises(Failed) as failed:
            zelvar_cli.Zelvar(module).devices()
        self.assertEqual(failed.exception.args[0]['msg'], 'the cache could not be read: locked')

    def test_missing_program(self):
        with self.assertRaises(Failed) as failed:
            zelvar_cli.Zelvar(FakeModule(dict(zelvar_path='/nowhere/zelvar')))
        self.assertIn('/nowhere/zelvar is not an executable file', failed.exception.args[0]['msg'])
        with self.assertRaises(Failed) as failed:
            zelvar_cli.Zelvar(FakeModule(dict(zelvar_path='zelvar')))
        self.assertIn('not found on the PATH', failed.exception.args[0]['msg'])


class MissingCacheTest(unittest.TestCase):
    unreadable = answer({'error': {'exitCode': 3, 'message': 'no such file'}}, rc=3)

    def test_a_missing_cache_is_empty_when_asked(self):
        folder = tempfile.mkdtemp()
        try:
            cache = os.path.join(folder, 'site.db')
            module = FakeModule(dict(cache=cache), [self.unreadable, self.unreadable])
            self.assertEqual(zelvar_cli.Zelvar(module).devices(missing_is_empty=True), [])
            self.assertIsNone(zelvar_cli.Zelvar(module).show('SN1'))
            # A cache that exists but cannot be read is a failure.
            open(cache, 'w').close()
            module.answers = [self.unreadable]
            with self.assertRaises(Failed):
                zelvar_cli.Zelvar(module).devices(missing_is_empty=True)
        finally:
            for name in os.listdir(folder):
                os.unlink(os.path.join(folder, name))
            os.rmdir(folder)

    def test_without_cache_option_zelvar_config_names_the_file(self):
        module = FakeModule({}, [self.unreadable, answer({'cache': '/nowhere/cache.db'})])
        self.assertEqual(zelvar_cli.Zelvar(module).devices(missing_is_empty=True), [])
        self.assertEqual(module.calls[1][0][-1], 'config')


if __name__ == '__main__':
    unittest.main()
