#!/bin/sh
echo never
