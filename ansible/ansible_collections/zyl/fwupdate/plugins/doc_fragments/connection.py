# -*- coding: utf-8 -*-
# The connection options every module of the collection takes.
from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  hostname:
    description: Address or name of the host's CIM-XML server.
    type: str
    required: true
  port:
    description: Port of the CIM-XML server.
    type: int
    default: 5989
  protocol:
    description: C(https) or C(http).
    type: str
    default: https
    choices: [https, http]
  username:
    description: Login of the CIM-XML server.
    type: str
    required: true
  password:
    description: Password of the login.
    type: str
    required: true
  validate_certs:
    description: Check the server's certificate (against I(ca_path) when given).
    type: bool
    default: true
  ca_path:
    description: PEM file of the certificates the server's certificate is checked against.
    type: path
  namespace:
    description: CIM namespace of the profile.
    type: str
    default: zyl/cimv2
  request_timeout:
    description: Seconds one CIM-XML request may take.
    type: int
    default: 30
"""
